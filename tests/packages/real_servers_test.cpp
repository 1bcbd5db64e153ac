// Installs and ranged updates against Debian's nginx, configured as vendors serve their
// archives (tools/nginx/with-nginx): a static file server, a shop endpoint that redirects to
// a CDN with a signed URL, and caching proxies with the slice module. Each case ends with the
// installed package compared to the archive it should be, and the session's token looked for
// where it must not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "core/state.h"
#include "net/account.h"
#include "net/range_session.h"
#include "net/transport.h"
#include "packages/catalog.h"
#include "packages/install.h"
#include "packages/own_folders.h"
#include "packages/recovery.h"
#include "packages/staging.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"

using namespace core;
using namespace packages;
using namespace testing_support;

namespace {

const std::string kAirport = "voraruravovi-airport-qvtr-brindlemoor";

// One line of a with-nginx access log.
struct Seen {
  std::string uri;
  std::string authorization;  // "-" for none
  std::string range;          // "-" for none
  int status = 0;
  uint64_t sent = 0;
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The airport at `version`, with members large enough that an update's pieces lie outside
// the archive's tail; `scenery` is the member an update changes.
std::vector<ZipMember> Airport(const std::string& version, const std::string& scenery) {
  return {{kAirport + "/manifest.json", "{\"package_version\": \"" + version + "\"}"},
          {kAirport + "/scenery/a.bgl", scenery},
          {kAirport + "/scenery/terrain.bin", RandomBytes(400 * 1024, 1)},
          {kAirport + "/texture/z.bin", RandomBytes(200 * 1024, 2)}};
}

class RealServersTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    if (GetEnv("ORVANE_TEST_NGINX_ROOT").empty())
      GTEST_SKIP() << "no nginx (tools/nginx/with-nginx)";
    root_ = platform::HostPath(GetEnv("ORVANE_TEST_NGINX_ROOT"));
    logs_ = platform::HostPath(GetEnv("ORVANE_TEST_NGINX_LOGS"));
    community_ = dir_.MakeDir("Community");
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env_.Set(name, temp_.path());
    gState.community = community_;
    gState.token = IssueToken("demo");
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
    DownloadRetries().weakValidatorPause = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    env_.Restore();
    DownloadRetries() = RetryPolicy();
    VendorServerTest::TearDown();
  }

  // Publishes the archive as a vendor should: written under another name, renamed into place.
  void Publish(const std::string& zip) {
    ASSERT_TRUE(platform::ReplaceFileBytes(root_ + "/qvtr.zip", zip));
  }

  std::vector<Seen> Log(const std::string& server) {
    std::vector<Seen> lines;
    std::istringstream text(ReadBytes(logs_ + "/" + server + ".log"));
    for (std::string line; std::getline(text, line);) {
      Seen seen;
      const auto field = [&line](const std::string& name) {
        const size_t at = line.find(" " + name + "=");
        if (at == std::string::npos) return std::string();
        const size_t start = at + name.size() + 2;
        if (line[start] == '"')
          return line.substr(start + 1, line.find('"', start + 1) - start - 1);
        return line.substr(start, line.find(' ', start) - start);
      };
      seen.uri = line.substr(0, line.find(' '));
      seen.authorization = field("auth");
      seen.range = field("range");
      seen.status = std::stoi(field("status"));
      seen.sent = std::stoull(field("sent"));
      lines.push_back(seen);
    }
    return lines;
  }

  // The lines `server` logged since `before` of them.
  std::vector<Seen> Since(const std::string& server, size_t before) {
    std::vector<Seen> lines = Log(server);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    return lines;
  }

  std::string Update(const std::string& origin, const LineCallback& status = nullptr) {
    net::Transport().origin = origin;
    return InstallProduct(1, InstallOptions(), nullptr, nullptr, status);
  }

  void ExpectInstalled(const std::vector<ZipMember>& members) {
    for (const ZipMember& member : members) {
      EXPECT_TRUE(ReadBytes(community_ + "/" + member.name) == member.data) << member.name;
    }
  }

  // What each request asked for: "whole", "tail" or "range".
  static std::vector<std::string> Kinds(const std::vector<Seen>& lines) {
    std::vector<std::string> kinds;
    for (const Seen& seen : lines) {
      kinds.push_back(seen.range == "-"                   ? "whole"
                      : seen.range.starts_with("bytes=-") ? "tail"
                                                          : "range");
    }
    return kinds;
  }

  // One row of the closing table: what the case cost and what it installed.
  static void Report(const std::string& name, const std::vector<Seen>& lines) {
    uint64_t bytes = 0;
    size_t ranged = 0;
    for (const Seen& seen : lines) {
      bytes += seen.sent;
      if (seen.range != "-") ++ranged;
    }
    std::cout << "[ nginx    ] " << name << ": " << lines.size() << " request(s), " << ranged
              << " ranged, " << bytes << " B sent, installed v" << ReadInstalledVersion(1) << "\n";
  }

  TempDir dir_;
  TempDir temp_;
  EnvOverrides env_;
  std::string root_;
  std::string logs_;
  std::string community_;
};

}  // namespace

TEST_F(RealServersTest, StaticRedirectedAndSlicedDeliveryInstallWhatWasPublished) {
  const std::vector<ZipMember> a = Airport("1.0.3", "scenery A");
  const std::vector<ZipMember> b = Airport("1.0.4", "scenery B, a little longer");
  struct Case {
    const char* name;
    const char* server;  // whose log counts
    std::string origin;
    bool ranges;  // the update went by ranges
  };
  const Case cases[] = {
      {"static file server", "static", GetEnv("ORVANE_TEST_NGINX_STATIC"), true},
      {"shop redirecting to a CDN", "cdn", GetEnv("ORVANE_TEST_NGINX_SHOP"), true},
      {"slicing cache", "slice", GetEnv("ORVANE_TEST_NGINX_SLICE"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kAirport);
    gState.newestVersions[1] = "1.0.3";
    Publish(MakeZip(a));
    // A cache would keep the first version's slices (see ACacheServingThePreviousFileSaysSo):
    // it sees the update only.
    const bool cache = c.server == std::string("slice");
    size_t before = Log(c.server).size();
    ASSERT_EQ(Update(cache ? GetEnv("ORVANE_TEST_NGINX_STATIC") : c.origin), "") << "first install";
    ExpectInstalled(a);
    if (!cache) {
      EXPECT_EQ(Since(c.server, before).size(), 1u) << "one whole download";
      Report(std::string(c.name) + ", first install", Since(c.server, before));
    }

    Publish(MakeZip(b));
    gState.newestVersions[1] = "1.0.4";
    before = Log(c.server).size();
    const size_t shopBefore = Log("shop").size();
    ASSERT_EQ(Update(c.origin), "") << "update";
    ExpectInstalled(b);
    const std::vector<Seen> lines = Since(c.server, before);
    Report(std::string(c.name) + ", update", lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().range.starts_with("bytes=-")) << "the tail first";
    uint64_t sent = 0;
    for (const Seen& seen : lines) {
      EXPECT_EQ(seen.range != "-", c.ranges) << seen.uri;
      EXPECT_EQ(seen.uri.find("sig=") != std::string::npos, c.server == std::string("cdn"));
      sent += seen.sent;
    }
    EXPECT_LT(sent, 200u * 1024) << "the large members are not fetched again";
    // The session goes to the shop, never to the CDN its redirect names.
    for (const Seen& seen : Log("cdn")) EXPECT_EQ(seen.authorization, "-") << seen.uri;
    if (c.server == std::string("cdn")) {
      const std::vector<Seen> shop = Since("shop", shopBefore);
      ASSERT_FALSE(shop.empty());
      for (const Seen& seen : shop) {
        EXPECT_EQ(seen.authorization, "Bearer " + gState.token);
        EXPECT_EQ(seen.status, 302);
      }
    }
  }
}

// The archive replaced (a new ETag) between the tail and the ranges: If-Range is answered
// whole, which is closed at its head; one fresh tail and plan install the new file.
TEST_F(RealServersTest, AFileReplacedBetweenTheTailAndTheRangesIsPlannedAgain) {
  const std::string origin = GetEnv("ORVANE_TEST_NGINX_STATIC");
  Publish(MakeZip(Airport("1.0.3", "scenery A")));
  ASSERT_EQ(Update(origin), "");
  const std::vector<ZipMember> b1 = Airport("1.0.4", "scenery B1");
  const std::vector<ZipMember> b2 = Airport("1.0.4", "scenery B2, published a moment later");
  Publish(MakeZip(b1));
  const size_t before = Log("static").size();
  bool replaced = false;
  // The plan is made from B1's tail; its pieces are then asked of B2.
  const auto replace = [&](const std::string&) {
    if (replaced) return;
    replaced = true;
    Publish(MakeZip(b2));
    // nginx's ETag is the time and size: a second later for certain.
    std::filesystem::last_write_time(
        root_ + "/qvtr.zip",
        std::filesystem::last_write_time(root_ + "/qvtr.zip") + std::chrono::seconds(2));
  };
  ASSERT_EQ(Update(origin, replace), "");
  EXPECT_TRUE(replaced);
  ExpectInstalled(b2);
  const std::vector<Seen> lines = Since("static", before);
  Report("static file server, replaced between the tail and the ranges", lines);
  EXPECT_EQ(Kinds(lines), (std::vector<std::string>{"tail", "range", "tail", "range"}));
}

// A slicing cache that holds the first slice of one version and fetches the next from the
// republished file closes the connection where they disagree: the user is told what
// happened, not that the server can't be reached, and nothing of the mix is kept.
TEST_F(RealServersTest, ACacheMixingTwoVersionsSaysSo) {
  const std::string origin = GetEnv("ORVANE_TEST_NGINX_SLICE3");
  const std::string a = MakeZip(Airport("1.0.3", "scenery A"));
  const std::string b = MakeZip(Airport("1.0.3", "scenery B"));
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 2u * 256 * 1024) << "more than two of the cache's slices";
  Publish(a);
  // The cache keeps the first slice and the last of the first version.
  net::Transport().origin = origin;
  const std::string path = net::kDownloadPathPrefix + std::string("qvtr");
  std::string validator;
  ASSERT_EQ(net::ProbeValidator(path, 0, 0, &validator), 206);
  ASSERT_EQ(net::ProbeValidator(path, a.size() - 1, a.size() - 1, &validator), 206);
  // Republished a moment later (nginx's ETag is the time and the size).
  Publish(b);
  std::filesystem::last_write_time(
      root_ + "/qvtr.zip",
      std::filesystem::last_write_time(root_ + "/qvtr.zip") + std::chrono::seconds(2));
  const size_t before = Log("slice3").size();
  EXPECT_EQ(Update(origin),
            "The download server sent parts of two different versions of the file (its cache is "
            "being refreshed). Try again in a few minutes.");
  Report("slicing cache mixing two versions", Since("slice3", before));
  EXPECT_FALSE(platform::PathExists(DownloadPartialPath(1))) << "nothing of the mix kept";
  EXPECT_FALSE(platform::PathExists(community_ + "/" + kAirport));
  // Once the cache is bypassed (here: the file server itself), the install ends whole.
  EXPECT_EQ(Update(GetEnv("ORVANE_TEST_NGINX_STATIC")), "");
  ExpectInstalled(Airport("1.0.3", "scenery B"));
}

// A CDN whose signed URLs do not cover byte ranges refuses the tail (403) but serves the
// whole file: the first install and the update are one whole download each after it.
TEST_F(RealServersTest, ACdnThatRefusesRangesServesTheWholeFile) {
  const std::string origin = GetEnv("ORVANE_TEST_NGINX_SHOP_NO_RANGES");
  const std::vector<ZipMember> a = Airport("1.0.3", "scenery A");
  const std::vector<ZipMember> b = Airport("1.0.4", "scenery B");
  Publish(MakeZip(a));
  ASSERT_EQ(Update(origin), "");
  ExpectInstalled(a);
  Publish(MakeZip(b));
  gState.newestVersions[1] = "1.0.4";
  const size_t before = Log("cdn3").size();
  ASSERT_EQ(Update(origin), "");
  ExpectInstalled(b);
  const std::vector<Seen> lines = Since("cdn3", before);
  Report("CDN refusing ranges, update", lines);
  std::vector<std::string> kinds;
  for (const Seen& seen : lines) {
    kinds.push_back(std::to_string(seen.status) + (seen.range == "-" ? " whole" : " range"));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"403 range", "200 whole"}));
  for (const Seen& seen : Log("cdn3")) EXPECT_EQ(seen.authorization, "-") << seen.uri;
}

// An archive rebuilt and deployed with the same size and modification time keeps nginx's
// ETag: swapped in while an update reads it, the pieces disagree with the directory. One
// more plan from a fresh tail installs the rebuilt archive.
TEST_F(RealServersTest, ARebuildUnderTheSameETagIsPlannedAgain) {
  const std::string origin = GetEnv("ORVANE_TEST_NGINX_STATIC");
  Publish(MakeZip(Airport("1.0.3", "scenery A")));
  ASSERT_EQ(Update(origin), "");
  const std::vector<ZipMember> b1 = Airport("1.0.4", "scenery B1");
  const std::vector<ZipMember> b2 = Airport("1.0.4", "scenery B2");
  Publish(MakeZip(b1));
  const std::filesystem::path published(root_ + "/qvtr.zip");
  const auto modified = std::filesystem::last_write_time(published);
  const size_t before = Log("static").size();
  bool swapped = false;
  // The plan is made from B1's tail; its pieces are then read from B2.
  const auto swap = [&](const std::string&) {
    if (swapped) return;
    swapped = true;
    const std::string rebuilt = MakeZip(b2);
    ASSERT_EQ(rebuilt.size(), MakeZip(b1).size());
    ASSERT_TRUE(platform::ReplaceFileBytes(root_ + "/qvtr.zip", rebuilt));
    std::filesystem::last_write_time(published, modified);
  };
  ASSERT_EQ(Update(origin, swap), "");
  EXPECT_TRUE(swapped);
  ExpectInstalled(b2);
  const std::vector<Seen> lines = Since("static", before);
  Report("static file server, rebuilt under the same ETag", lines);
  EXPECT_EQ(Kinds(lines), (std::vector<std::string>{"tail", "range", "tail", "range"}));
}

// A cache that still holds every slice of the previous file after the new version was
// announced: the previous version stays installed whole, and the user is told why the
// update is still offered.
TEST_F(RealServersTest, ACacheServingThePreviousFileSaysSo) {
  const std::string origin = GetEnv("ORVANE_TEST_NGINX_SLICE2");
  const std::vector<ZipMember> a = Airport("1.0.3", "scenery A");
  Publish(MakeZip(a));
  ASSERT_EQ(Update(origin), "");
  Publish(MakeZip(Airport("1.0.4", "scenery B")));
  gState.newestVersions[1] = "1.0.4";
  const size_t before = Log("slice2").size();
  EXPECT_EQ(Update(origin),
            "Installed v1.0.3, but the server announced v1.0.4: the new version may not be "
            "published everywhere yet. Try again in a few minutes.");
  ExpectInstalled(a);
  Report("slicing cache holding the previous file", Since("slice2", before));
  // Once the cache is bypassed (here: the file server itself), the update installs.
  EXPECT_EQ(Update(GetEnv("ORVANE_TEST_NGINX_STATIC")), "");
  EXPECT_EQ(ReadInstalledVersion(1), "1.0.4");
}
