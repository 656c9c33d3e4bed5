// Answers about the computer, with a stand-in /sys and /proc, stand-in programs and a loopback
// server in place of the public-address service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "env.h"

namespace {

// A one-shot HTTP server on a loopback port standing in for the public-address service.
class AddressServer {
 public:
  // Binds, listens and learns its port before the thread starts, so url() is usable as soon as the
  // constructor returns, and a client that connects before accept() runs waits in the listen
  // backlog.
  explicit AddressServer(std::string body) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    // The zeroed address asked for port 0, which lets the kernel pick a free port; only
    // getsockname tells which one, and tests running side by side don't collide.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread uses `this`, so the object must stay in place until the destructor has joined it.
    // The body is moved into the closure, since the constructor's parameter is gone by the time it
    // is sent.
    thread_ = std::thread([this, body = std::move(body)] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // A request may arrive in pieces, so it is read up to the blank line that ends the headers.
      // Answering and closing with input still unread could reset the connection under the client.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      ssize_t w = write(c, resp.data(), resp.size());
      (void)w;
      close(c);
      ++requests_;
    });
  }
  ~AddressServer() {
    // On Linux, shutdown wakes a thread still blocked in accept(), which close alone would not do.
    // Without it, a test that never sent a request would hang in join().
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ip"; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the server thread raises it while the test thread reads it.
  std::atomic<int> requests_{0};
};

// Queries afresh on each call, so the row reflects the lookup's state at that moment. Null when
// the query brings no such row.
CmdP publicRow(const SysEnv& env, const std::string& query) {
  return rowWithId(env.rows(query), "system.info.public-ip");
}

// A query matches a phrase when it equals it, or begins it and has at least three characters. So
// "ip" passes as a whole phrase though it is short, "ba" fails, "ip a" passes as the start of "ip
// address", and "batteryx" fails because it runs past the phrase.
TEST(SystemInfo, PhrasesMatchWholeOrFromThreeLetters) {
  const struct {
    const char* query;
    const char* phrases;
    bool match;
  } cases[] = {
      {"bat", "battery|power|charge|charging", true},
      {"ba", "battery|power|charge|charging", false},
      {"batteryx", "battery|power|charge|charging", false},
      {"power", "battery|power|charge|charging", true},
      {"charging", "battery|power|charge|charging", true},
      {"ip", "ip|ip address|my ip|local ip|public ip|address", true},
      {"i", "ip|ip address|my ip|local ip|public ip|address", false},
      {"ip a", "ip|ip address|my ip|local ip|public ip|address", true},
      {"my ip", "ip|ip address|my ip|local ip|public ip|address", true},
      {"address", "ip|ip address|my ip|local ip|public ip|address", true},
      {"boo", "uptime|boot|booted", true},
      {"wi-f", "wifi|wi-fi|ssid|network name", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesAnswer(c.query, c.phrases), c.match) << c.query;
}

TEST(SystemInfo, Uptime) {
  // 200000 s is 2 days (172800 s) with 27200 s left: 7 h (25200 s) and 2000 s, which is 33 min
  // with the odd seconds dropped. The day part is left out below 86400 s, while hours and minutes
  // are shown even when zero.
  const std::pair<long, const char*> cases[] = {
      {90000, "1 day, 1 h 0 min"}, {200000, "2 days, 7 h 33 min"},
      {3700, "1 h 1 min"},         {0, "0 h 0 min"},
      {86400, "1 day, 0 h 0 min"},
  };
  for (auto [s, text] : cases) EXPECT_EQ(uptimeText(s), text) << s;

  SysEnv env;
  // Only the first figure is the uptime, and its fraction is dropped; the second must not affect
  // the answer.
  env.sb.write("root/proc/uptime", "90000.72 170000.10\n");
  auto rows = env.rows("uptime");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->title, "1 day, 1 h 0 min");
  EXPECT_EQ(*rows[0]->sub, "Uptime");
  EXPECT_EQ(*rows[0]->cid, "system.info.uptime");
  EXPECT_EQ(*rows[0]->glyph, "◷");
  EXPECT_EQ(*rows[0]->type, "Info");
  EXPECT_EQ(*rows[0]->verb, "Copy");
  EXPECT_EQ(rows[0]->score, 5000);
  rows[0]->run(false);
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "1 day, 1 h 0 min");
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide"}));
  // Uptime is read at each query, not kept like the battery answer, so removing the file shows at
  // once.
  std::filesystem::remove(env.sb.path("root/proc/uptime"));
  EXPECT_EQ(env.rows("boot")[0]->title, "Unknown");
}

// A power-supply folder with one supply per entry: name → {file → value}.
void supplies(const SysEnv& env, const std::string& dir,
              const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& list) {
  // Made even for an empty list, so that the "none" case tests a folder without supplies rather
  // than a missing folder.
  std::filesystem::create_directories(env.sb.path(dir));
  for (auto& [name, files] : list) {
    // Writes just the files named. A second call on the same folder leaves the others in place, so
    // a test can change the status alone.
    for (auto& [file, value] : files) env.sb.write(dir + "/" + name + "/" + file, value + "\n");
  }
}

TEST(SystemInfo, BatteryAnswers) {
  SysEnv env;
  using Files = std::map<std::string, std::string>;
  const Files ac = {{"type", "Mains"}, {"online", "1"}};
  // The scope "Device" marks a battery that powers a peripheral, not the computer, so its 40% must
  // not become the answer.
  const Files mouse = {
      {"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}, {"status", "Discharging"}};
  // Time left is the store divided by the rate. Discharging: 25000000 / 6741000 is 3.709 h, or 3 h
  // 42.5 min, shown as 3:43. Charging counts what is still missing: (4000000 - 3000000) / 2000000
  // is 0:30, with the sign of the current ignored and 75% worked out from the charge. "several"
  // gives 50% from the summed energy, where the mean of the two capacities would be 60%; that mean
  // is used only without energy figures: (90 + 70) / 2 = 80%.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Files>> list;
    const char* answer;
  } cases[] = {
      {"none", {}, "No battery"},
      {"mains and a mouse only", {{"AC", ac}, {"hidpp_battery_0", mouse}}, "No battery"},
      {"an empty slot",
       {{"BAT1", {{"type", "Battery"}, {"present", "0"}, {"capacity", "0"}}}},
       "No battery"},
      {"discharging",
       {{"AC", ac},
        {"BAT0",
         {{"type", "Battery"},
          {"status", "Discharging"},
          {"capacity", "50"},
          {"energy_now", "25000000"},
          {"energy_full", "50000000"},
          {"power_now", "6741000"}}}},
       "50%, discharging, 3:43 remaining"},
      {"charging by charge and current",
       {{"BAT0",
         {{"type", "Battery"},
          {"status", "Charging"},
          {"charge_now", "3000000"},
          {"charge_full", "4000000"},
          {"current_now", "-2000000"}}}},
       "75%, charging, 0:30 remaining"},
      {"no rate yet",
       {{"BAT0",
         {{"type", "Battery"},
          {"status", "Discharging"},
          {"capacity", "85"},
          {"energy_now", "42500000"},
          {"energy_full", "50000000"},
          {"power_now", "0"}}}},
       "85%, discharging, estimating time"},
      {"full",
       {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}},
       "100%, charged"},
      {"plugged in, not charging",
       {{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}, {"capacity", "80"}}}},
       "80%, AC attached, not charging"},
      {"state unknown",
       {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}, {"capacity", "80"}}}},
       "80%"},
      {"nothing readable", {{"BAT0", {{"type", "Battery"}}}}, "Unknown"},
      // Two batteries are one store: 40 of 80 Wh left, 8 W drawn.
      {"several",
       {{"BAT0",
         {{"type", "Battery"},
          {"status", "Full"},
          {"capacity", "100"},
          {"energy_now", "30000000"},
          {"energy_full", "30000000"},
          {"power_now", "0"}}},
        {"BAT1",
         {{"type", "Battery"},
          {"status", "Discharging"},
          {"capacity", "20"},
          {"energy_now", "10000000"},
          {"energy_full", "50000000"},
          {"power_now", "8000000"}}}},
       "50%, discharging, 5:00 remaining"},
      {"several without energy figures",
       {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "90"}}},
        {"BAT1", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "70"}}}},
       "80%, charging, estimating time"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A folder for each case keeps one case's supplies out of the next one's answer.
    const std::string dir = "ps" + std::to_string(n++);
    supplies(env, dir, c.list);
    EXPECT_EQ(batteryAnswer(env.sb.path(dir)), c.answer) << c.name;
  }
  EXPECT_EQ(batteryAnswer(env.sb.path("missing")), "No battery");
}

TEST(SystemInfo, BatteryRowIsWorkedOutOnceInTheBackground) {
  SysEnv env;
  supplies(env, "root/sys/class/power_supply",
           {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}});
  EXPECT_TRUE(env.rows("ba").empty());
  auto rows = env.rows("bat");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0]->cid, "system.info.battery");
  // The query doesn't wait for the battery: it returns a placeholder row and starts the background
  // work, which is why busy is 1 just below.
  EXPECT_EQ(rows[0]->title, "…");
  EXPECT_EQ(*rows[0]->sub, "Battery");
  EXPECT_EQ(*rows[0]->glyph, "▮");
  EXPECT_EQ(env.busy, 1);
  // The result comes back through the main queue, so the queue has to be drained here for the work
  // to finish.
  EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"refresh"}));
  // Another phrase of the same answer finds the kept result. The row is picked by id, as such a
  // word may bring other rows too.
  EXPECT_EQ(rowWithId(env.rows("charging"), "system.info.battery")->title, "100%, charged");
  // The answer is kept: a changed battery shows only after the process renews itself.
  supplies(env, "root/sys/class/power_supply", {{"BAT0", {{"status", "Discharging"}}}});
  EXPECT_EQ(rowWithId(env.rows("power"), "system.info.battery")->title, "100%, charged");
  // Still 0 after two more queries: a kept answer starts no second lookup.
  EXPECT_EQ(env.busy, 0);
}

TEST(SystemInfo, WifiAnswers) {
  // Each line is the active flag, a colon and the network name. nmcli's terse output puts a
  // backslash before a colon or backslash within a name, so `My\:Net\\2` reads as `My:Net\2`. An
  // active network with an empty name still counts as connected.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Not connected"},           {"no:Cafe\nno:Home\n", "Not connected"},
      {"no:Cafe\nyes:Home\n", "Home"}, {"yes:My\\:Net\\\\2\n", "My:Net\\2"},
      {"yes:\n", "Connected"},
  };
  for (auto [out, answer] : cases) EXPECT_EQ(wifiAnswer(out), answer) << out;
}

TEST(SystemInfo, WifiRowFromNmcli) {
  {
    // Each block has its own SysEnv because the answer is kept once found; constructing one
    // forgets it, so the next block looks it up again.
    SysEnv env;
    auto rows = rowsWith(env.rows("wifi"), "system.info.");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title, "…");
    EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
    EXPECT_EQ(rowWithId(env.rows("ssid"), "system.info.wifi")->title,
              "Unknown (nmcli is not installed)");
  }
  {
    SysEnv env;
    env.program("/usr/bin/nmcli", "echo \"LC_ALL=$LC_ALL\" >> '" + env.sb.path("ran") +
                                      "'; printf 'no:Other\\nyes:Cafe\\n'");
    // The rows are ignored; the query is made to start the lookup.
    env.rows("wi-fi");
    EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
    CmdP wifi = rowWithId(env.rows("wifi"), "system.info.wifi");
    EXPECT_EQ(wifi->title, "Cafe");
    EXPECT_EQ(*wifi->sub, "Wi-Fi");
    EXPECT_EQ(*wifi->glyph, "◠");
    EXPECT_EQ(env.ran(), "nmcli -t -f ACTIVE,SSID device wifi list --rescan no\nLC_ALL=C\n");
  }
  {
    SysEnv env;
    // The reason shown to the user comes from standard error, without the "Error: " in front and
    // the full stop at the end.
    env.program("/usr/bin/nmcli", "echo 'Error: NetworkManager is not running.' >&2; exit 8");
    env.rows("wifi");
    EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
    EXPECT_EQ(rowWithId(env.rows("wifi"), "system.info.wifi")->title,
              "Unknown (NetworkManager is not running)");
  }
}

TEST(SystemInfo, DiskAndLocalAddresses) {
  SysEnv env;
  struct statvfs fs;
  ASSERT_EQ(statvfs("/", &fs), 0);
  auto disk = env.rows("free space");
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(*disk[0]->cid, "system.info.disk");
  EXPECT_EQ(*disk[0]->glyph, "◔");
  // f_bavail counts the blocks an ordinary user may still fill, in units of f_frsize. Widening to
  // 64 bits first keeps the product from overflowing where these fields are 32 bits wide.
  EXPECT_EQ(disk[0]->title, fileSizeText(uint64_t{fs.f_bavail} * fs.f_frsize) + " free of " +
                                fileSizeText(uint64_t{fs.f_blocks} * fs.f_frsize));

  auto rows = rowsWith(env.rows("ip a"), "system.info.");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(*rows.back()->cid, "system.info.public-ip");
  // The last row is the public address, checked above, so the loop stops before it. On a machine
  // with loopback alone it runs zero times and the test still passes.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const std::string& cid = *rows[i]->cid;
    ASSERT_EQ(cid.rfind("system.info.ip.", 0), 0u) << cid;
    // 15 is the length of "system.info.ip."; what follows is the interface name.
    const std::string name = cid.substr(15);
    EXPECT_NE(name, "lo");
    EXPECT_EQ(*rows[i]->sub, "Local IP · " + name);
    in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, rows[i]->title.c_str(), &a), 1) << rows[i]->title;
    EXPECT_EQ(*rows[i]->glyph, "⌖");
  }
}

TEST(SystemInfo, PublicAddressFromTheService) {
  SysEnv env;
  if (!ksFindProgram("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
  // The sandbox's curl stands for an offline one; this test has its own loopback service.
  std::filesystem::remove(env.sb.path("bin/curl"));
  // The sandbox's own curl has to be removed first, since create_symlink throws when the name is
  // taken.
  std::filesystem::create_symlink("/usr/bin/curl", env.sb.path("bin/curl"));
  AddressServer server("203.0.113.7\n");
  gSettings["system.ipurl"] = server.url();
  ksPasteboard()->setString("before");

  CmdP row = publicRow(env, "my ip");
  EXPECT_EQ(row->title, "Public IP");
  EXPECT_EQ(*row->sub, "↩ asks 127.0.0.1");
  EXPECT_EQ(*row->verb, "Look Up");
  EXPECT_EQ(*row->type, "Info");
  // One below the 5000 that the uptime row has.
  EXPECT_EQ(row->score, 4999);
  row->run(false);
  EXPECT_EQ(publicRow(env, "public ip")->title, "Asking 127.0.0.1…");
  EXPECT_EQ(env.busy, 1);
  EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
  row = publicRow(env, "address");
  EXPECT_EQ(row->title, "203.0.113.7");
  EXPECT_EQ(*row->sub, "Public IP");
  EXPECT_EQ(*row->verb, "Copy");
  // A valid answer is copied when it arrives.
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "203.0.113.7");
  // One refresh when the asking begins and one when the answer arrives. Unlike a copy row, the
  // look-up doesn't hide the launcher.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"refresh", "refresh"}));
  // Overwritten so that the next check proves the row copied the address itself, rather than
  // finding the copy made on arrival.
  ksPasteboard()->setString("other");
  row->run(false);
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "203.0.113.7");
  EXPECT_EQ(env.calls.back(), "hide");
  EXPECT_EQ(server.requests(), 1);

  // The row of the System Info view is the same.
  ViewP v = infoView("system.info.public-ip");
  EXPECT_EQ(*v->title, "System Info");
  EXPECT_EQ(*v->placeholder, "↩ copies");
  EXPECT_EQ(*v->hint, "↩ Copy   esc Close");
  // The typed text doesn't filter this view: a word that matches no phrase still leaves the public
  // address as the last row.
  EXPECT_EQ(v->rows("whatever").back()->title, "203.0.113.7");
}

TEST(SystemInfo, AnAnswerThatIsNoAddressIsRejectedOnce) {
  SysEnv env;
  if (!ksFindProgram("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
  std::filesystem::remove(env.sb.path("bin/curl"));
  std::filesystem::create_symlink("/usr/bin/curl", env.sb.path("bin/curl"));
  // The reply has status 200, so curl succeeds and only the check of the text can reject it. The
  // row then reads as if offline, and the clipboard keeps its earlier content.
  AddressServer server("<html>go away</html>");
  gSettings["system.ipurl"] = server.url();
  ksPasteboard()->setString("before");
  publicRow(env, "ip")->run(false);
  EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
  CmdP row = publicRow(env, "ip");
  EXPECT_EQ(row->title, "No answer (offline?)");
  row->run(false);  // not asked again in this process
  EXPECT_EQ(env.busy, 0);
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "before");
  EXPECT_EQ(server.requests(), 1);
}

TEST(SystemInfo, PublicAddressOfflineDryRunAndBadSettings) {
  {
    SysEnv env;  // the sandbox's curl fails as an offline one does
    gSettings["system.ipurl"] = "https://ip.example.org/plain";
    EXPECT_EQ(*publicRow(env, "ip")->sub, "↩ asks ip.example.org");
    publicRow(env, "ip")->run(false);
    EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
    EXPECT_EQ(publicRow(env, "ip")->title, "No answer (offline?)");
  }
  {
    SysEnv env;
    env.dryRun(true);
    gSettings["system.ipurl"] = "https://ip.example.org/plain";
    publicRow(env, "ip")->run(false);
    // The log line holds the command id, a tab and the full command. The -m 5 limits a real
    // request to five seconds.
    EXPECT_EQ(env.dryLog(), "system.info.public-ip\t" + env.sb.path("bin/curl") +
                                " -s -m 5 https://ip.example.org/plain\n");
    EXPECT_EQ(publicRow(env, "ip")->title, "(dry run)");
    EXPECT_EQ(env.busy, 0);
  }
  {
    SysEnv env;
    // curl would take a value that begins with a dash as an option, here one that writes a file.
    // The setting is refused before anything starts, so busy stays 0.
    gSettings["system.ipurl"] = "-o/tmp/x";
    publicRow(env, "ip")->run(false);
    EXPECT_EQ(publicRow(env, "ip")->title,
              "Unknown (system.ipurl is not an http or https address)");
    EXPECT_EQ(env.busy, 0);
  }
  {
    SysEnv env;
    ksSetEnv("PATH", env.sb.path("nothing").c_str());
    publicRow(env, "ip")->run(false);
    EXPECT_EQ(publicRow(env, "ip")->title, "Unknown (curl is not installed)");
    // Puts the sandbox's own PATH back, so the empty search path doesn't outlast this check.
    ksSetEnv("PATH", env.sb.env["PATH"]->c_str());
  }
}

TEST(SystemInfo, AddressesAndHosts) {
  const std::pair<const char*, bool> addresses[] = {
      {"203.0.113.7", true}, {"2001:db8::1", true}, {"", false},
      {"hello", false},      {"1.2.3.4\n", false},
  };
  for (auto [text, valid] : addresses) EXPECT_EQ(validAddress(text), valid) << text;
  // 63 characters is the longest text accepted. The check is not a full parse: a run of 63 ones
  // passes though it is no real address.
  EXPECT_TRUE(validAddress(std::string(63, '1')));
  EXPECT_FALSE(validAddress(std::string(64, '1')));
  // User name, port, path and query are dropped. The colons inside an IPv6 host's brackets are not
  // taken for the start of a port, and the brackets stay in the result.
  const std::pair<const char*, const char*> hosts[] = {
      {"https://api.ipify.org", "api.ipify.org"},
      {"https://api.ipify.org/?format=text", "api.ipify.org"},
      {"http://user@127.0.0.1:8080/ip", "127.0.0.1"},
      {"http://[::1]:8080/", "[::1]"},
  };
  for (auto [url, host] : hosts) EXPECT_EQ(urlHost(url), host) << url;
}

}  // namespace
