# Installs the files that start kestrun at login: the XDG autostart entry and the systemd user
# unit (whose ExecStart names the installed program). Run by `cmake --install` with
# KS_DIST_DIR set. Where they go: $KESTRUN_AUTOSTART_DIR and $KESTRUN_USER_UNIT_DIR when set
# (scripts/install sets them for a per-user install), else below the prefix
# (/etc/xdg/autostart for the /usr prefix of the package).
set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(DEFINED ENV{KESTRUN_AUTOSTART_DIR})
  set(_autostart "$ENV{KESTRUN_AUTOSTART_DIR}")
elseif(_prefix STREQUAL "/usr")
  set(_autostart "/etc/xdg/autostart")
else()
  set(_autostart "${_prefix}/etc/xdg/autostart")
endif()
if(DEFINED ENV{KESTRUN_USER_UNIT_DIR})
  set(_units "$ENV{KESTRUN_USER_UNIT_DIR}")
else()
  set(_units "${_prefix}/lib/systemd/user")
endif()

set(KS_BINDIR "${_prefix}/bin")
# A name of its own: installs (and packagings) may run side by side from one build folder.
string(RANDOM LENGTH 12 _tag)
set(_unit "${CMAKE_CURRENT_BINARY_DIR}/kestrun.service.${_tag}")
configure_file("${KS_DIST_DIR}/kestrun.service.in" "${_unit}" @ONLY)
file(INSTALL DESTINATION "${_autostart}" TYPE FILE RENAME kestrun.desktop
     FILES "${KS_DIST_DIR}/kestrun-autostart.desktop")
file(INSTALL DESTINATION "${_units}" TYPE FILE RENAME kestrun.service FILES "${_unit}")
file(REMOVE "${_unit}")
