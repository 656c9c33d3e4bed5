// Instant answers: arithmetic, units, time zones and currency for the typed query.
#pragma once

#include <optional>
#include <string>

#include "core/model.h"

/// The answer row for a query as typed, or nothing.
std::optional<Item> answer(const std::string& query);

/// Prepares a command-line process: loads the cached exchange rates and, when they are stale,
/// lets the first currency query fetch them and wait (queries without a currency never wait
/// for the network).
void ksLoadRatesSync();

/// True while an exchange-rate download runs (the footer says "Updating exchange rates…" and
/// the idle launcher is not renewed meanwhile).
bool ksRatesFetching();
