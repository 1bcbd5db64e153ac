#include "net/transport.h"
#include "net/download.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/state.h"
#include "net/rate_limit.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"

using namespace core;
using namespace net;

using namespace testing_support;

namespace {

struct Report {
  int percent;
  uint64_t done;
  uint64_t total;
};

class TransportTest : public VendorServerTest {
 protected:
  // The one request the server logged since the reset.
  nlohmann::json OnlyRequest() {
    const nlohmann::json requests = ServerRequests();
    EXPECT_EQ(requests.size(), 1u) << requests.dump();
    return requests.empty() ? nlohmann::json::object() : requests.back();
  }

  int Download(const std::string& key, const std::string& out, std::vector<Report>* reports) {
    return DownloadToFile("/wp-json/calyra2/v1/download?file=" + key, out,
                          [reports](int p, uint64_t d, uint64_t t, uint64_t) {
                            reports->push_back({p, d, t});
                          });
  }

  TempDir dir_;
};

}  // namespace

TEST(Origin, ParsesSchemeHostAndPort) {
  struct Case {
    const char* origin;
    bool ok;
    bool secure;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"https://calyra.example", true, true, "calyra.example", 443},
      {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080},
      {"http://[::1]:9000/", true, false, "::1", 9000},
      {"ftp://host", false, false, "", 0},
      {"http://host:0", false, false, "", 0},
      {"http://host:70000", false, false, "", 0},
      {"http://host/path", false, false, "", 0},
      {"https://", false, false, "", 0},
  };
  for (const Case& c : cases) {
    platform::HttpTarget target;
    ASSERT_EQ(ParseOrigin(c.origin, &target), c.ok) << c.origin;
    if (!c.ok) continue;
    EXPECT_EQ(target.secure, c.secure) << c.origin;
    EXPECT_EQ(target.host, c.host) << c.origin;
    EXPECT_EQ(target.port, c.port) << c.origin;
  }
}

// A date is a strong validator only when the file had not changed in the second the reply
// was sent: a file changed again within that second keeps its date.
TEST(Validators, ALastModifiedCountsOnlyASecondBeforeTheReply) {
  const std::string lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    std::string etag;
    std::string lastModified;
    std::string date;
    std::string validator;
  };
  const Case cases[] = {
      {"a strong ETag", "\"a1\"", lastModified, lastModified, "\"a1\""},
      {"a weak ETag, the date a second old", "W/\"a1\"", lastModified,
       "Sun, 06 Nov 1994 08:49:38 GMT", lastModified},
      {"a weak ETag, the date of the reply", "W/\"a1\"", lastModified, lastModified, ""},
      {"the date a day old", "", lastModified, "Mon, 07 Nov 1994 08:49:37 GMT", lastModified},
      {"the date in the reply's future", "", lastModified, "Sun, 06 Nov 1994 08:49:36 GMT", ""},
      {"no Date to compare", "", lastModified, "", lastModified},
      {"a date in another form", "", "Sunday, 06-Nov-94 08:49:37 GMT",
       "Mon, 07 Nov 1994 08:49:37 GMT", ""},
      {"neither", "", "", lastModified, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::HttpResponseHead head;
    head.etag = c.etag;
    head.lastModified = c.lastModified;
    head.date = c.date;
    EXPECT_EQ(Validator(head), c.validator);
    EXPECT_EQ(ChangedAMomentAgo(head), c.validator.empty() && !c.lastModified.empty());
  }
  int64_t seconds = 0;
  ASSERT_TRUE(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT", &seconds));
  EXPECT_EQ(seconds, 0);
  ASSERT_TRUE(ParseHttpDate("Tue, 29 Feb 2028 23:59:59 GMT", &seconds));
  EXPECT_EQ(seconds, 1835481599);
  for (const char* bad : {"Fri, 30 Feb 2028 00:00:00 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                          "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 6 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad, &seconds)) << bad;
  }
}

TEST_F(TransportTest, GetSendsUserAgentAndBearerOnlyWithToken) {
  std::string body;
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), 200u);
  EXPECT_NE(body.find("\"calyra_version\""), std::string::npos) << body;
  nlohmann::json request = OnlyRequest();
  EXPECT_EQ(request["headers"]["user-agent"], "orvaneInstaller/1.0.7");
  EXPECT_FALSE(request["headers"].contains("authorization")) << request.dump();

  ResetServer();
  body = "kept ";
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/validate", "tok-123.x_Y", &body), 200u);
  EXPECT_EQ(body, "kept {\"valid\": false}") << "the reply is appended";
  request = OnlyRequest();
  EXPECT_EQ(request["headers"]["authorization"], "Bearer tok-123.x_Y");
}

TEST_F(TransportTest, StatusesAndBodiesComeBackUnchanged) {
  std::string body;
  EXPECT_EQ(HttpGet("/not-wordpress", "", &body), 404u);
  EXPECT_NE(body.find("<h1>Oops!"), std::string::npos) << body;

  AddFault({{"endpoint", "versions"}, {"mode", "server_error"}, {"count", 1}});
  body.clear();
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), 500u);
  EXPECT_NE(body.find("critical error"), std::string::npos);

  // A reply cut short keeps its status and what arrived.
  AddFault({{"endpoint", "versions"}, {"mode", "truncated"}, {"count", 1}});
  body.clear();
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), 200u);
  EXPECT_LT(body.size(), 60u);

  AddFault({{"endpoint", "versions"}, {"mode", "close"}, {"count", 1}});
  body.clear();
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), kTransportFailed);
  EXPECT_EQ(body, "");
}

TEST_F(TransportTest, PostSendsJsonWithoutToken) {
  gState.token = "never-sent";
  const std::string json = "{\"password\":\"p\\\"w\",\"username\":\"d\xC3\xA9mo\"}";
  std::string body;
  EXPECT_EQ(HttpPostJson("/wp-json/calyra2/v1/auth", json, &body), 401u);
  EXPECT_NE(body.find("invalid_credentials"), std::string::npos);
  const nlohmann::json request = OnlyRequest();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["body"], json);
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_FALSE(request["headers"].contains("authorization"));
}

TEST_F(TransportTest, NoServerGivesTransportFailed) {
  Transport().origin = "http://127.0.0.1:1";
  std::string body;
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), kTransportFailed);
  EXPECT_EQ(HttpPostJson("/wp-json/calyra2/v1/auth", "{}", &body), kTransportFailed);
  EXPECT_EQ(body, "");
  std::vector<Report> reports;
  EXPECT_EQ(Download("calyra", dir_.Join("x.zip"), &reports), 0);
  EXPECT_FALSE(platform::PathExists(dir_.Join("x.zip")));
}

TEST_F(TransportTest, SilenceLongerThanReceiveLimitFails) {
  Transport().limits.receiveMs = 1000;
  AddFault({{"endpoint", "versions"}, {"mode", "stall"}, {"seconds", 3}, {"count", 1}});
  std::string body;
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), kTransportFailed);
}

TEST_F(TransportTest, DownloadReportsProgressOfEveryPercentAndWritesFile) {
  constexpr size_t kSize = 24u << 20;
  MakeBlob("blob", kSize);
  gState.token = IssueToken("demo");
  std::vector<Report> reports;
  const std::string out = dir_.Join("blob.bin");
  ASSERT_EQ(Download("blob", out, &reports), 200);
  EXPECT_EQ(ReadBytes(out).size(), kSize);
  EXPECT_EQ(OnlyRequest()["headers"]["connection"], "Keep-Alive");

  ASSERT_GE(reports.size(), 2u) << "a multi-chunk download reports more than once";
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, kSize);
    EXPECT_EQ(reports[i].percent, static_cast<int>(reports[i].done * 100 / kSize));
    if (i > 0) {
      EXPECT_GT(reports[i].done, reports[i - 1].done);
    }
  }
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_EQ(reports.back().done, kSize);
}

TEST_F(TransportTest, DownloadEdgeCases) {
  gState.token = IssueToken("demo");
  std::vector<Report> reports;

  // A small archive: reported as it arrives (in one piece or a few), up to the whole.
  ASSERT_EQ(Download("calyra", dir_.Join("c.zip"), &reports), 200);
  const std::string archive = ReadBytes(dir_.Join("c.zip"));
  EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_EQ(reports.back().done, archive.size());

  // Without Content-Length the whole file arrives and nothing is reported.
  reports.clear();
  AddFault({{"endpoint", "download"}, {"mode", "no_length"}, {"count", 1}});
  ASSERT_EQ(Download("calyra", dir_.Join("n.zip"), &reports), 200);
  EXPECT_EQ(ReadBytes(dir_.Join("n.zip")), archive);
  EXPECT_TRUE(reports.empty());

  // Refused: the status, and no file.
  AddFault({{"endpoint", "download"}, {"mode", "unauthorized"}, {"count", 1}});
  EXPECT_EQ(Download("calyra", dir_.Join("r.zip"), &reports), 401);
  EXPECT_FALSE(platform::PathExists(dir_.Join("r.zip")));

  // A folder that does not exist can't take the file.
  EXPECT_EQ(Download("calyra", dir_.Join("missing/c.zip"), &reports), kFileWriteFailed);

  // An existing file of that name is replaced.
  dir_.WriteFile("old.zip", std::string(100000, 'x'));
  ASSERT_EQ(Download("calyra", dir_.Join("old.zip"), &reports), 200);
  EXPECT_EQ(ReadBytes(dir_.Join("old.zip")), archive);
}

TEST_F(TransportTest, DownloadWithoutTokenSendsNoAuthorization) {
  std::vector<Report> reports;
  EXPECT_EQ(Download("calyra", dir_.Join("c.zip"), &reports), 401);
  EXPECT_FALSE(OnlyRequest()["headers"].contains("authorization"));
}

TEST_F(TransportTest, HttpsWithPlatformCertificateChecks) {
#ifdef _WIN32
  // WinHTTP trusts only the root store, and Wine's is built from the host's CA files alone: a
  // certificate added to the prefix's Root store (CertAddEncodedCertificateToStore, user or
  // machine) is not consulted. The test CA would have to enter the machine's files.
  GTEST_SKIP() << "the test CA reaches only the native build's transport";
#endif
  ASSERT_FALSE(ServerTlsCaFile().empty());
  Transport().origin = ServerTlsOrigin();
  std::string body;
  // A certificate nobody vouches for is refused: no status at all.
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), kTransportFailed);
  Transport().trustedCaFile = ServerTlsCaFile();
  body.clear();
  EXPECT_EQ(HttpGet("/wp-json/calyra2/v1/versions", "", &body), 200u);
  EXPECT_NE(body.find("\"nimbra_version\""), std::string::npos);
  gState.token = IssueToken("demo");
  std::vector<Report> reports;
  EXPECT_EQ(Download("qvtr", dir_.Join("q.zip"), &reports), 200);
  EXPECT_EQ(ReadBytes(dir_.Join("q.zip")).substr(0, 2), "PK");
}

TEST(Redirect, LocationsResolveAgainstTheUrlTheyAnswered) {
  DownloadUrl from;
  from.target = {true, "shop.example", 443};
  from.path = "/wp-json/calyra2/v1/download?file=calyra";
  struct Case {
    const char* location;
    bool ok;
    bool secure;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"https://cdn.example/f/calyra.zip?sig=a&e=1", true, true, "cdn.example", 443,
       "/f/calyra.zip?sig=a&e=1"},
      {"HTTP://CDN.example:8080", true, false, "cdn.example", 8080, "/"},
      {"https://cdn.example?x=1", true, true, "cdn.example", 443, "/?x=1"},
      {"//cdn.example/a.zip", true, true, "cdn.example", 443, "/a.zip"},
      {"/files/calyra.zip#part", true, true, "shop.example", 443, "/files/calyra.zip"},
      {"calyra.zip?v=2", true, true, "shop.example", 443, "/wp-json/calyra2/v1/calyra.zip?v=2"},
      {"ftp://cdn.example/a.zip", false, false, "", 0, ""},
      {"https://user:pass@cdn.example/a.zip", false, false, "", 0, ""},
      {"https://cdn.example/a b.zip", false, false, "", 0, ""},
      {"", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    DownloadUrl to;
    ASSERT_EQ(ResolveLocation(from, c.location, &to), c.ok) << c.location;
    if (!c.ok) continue;
    EXPECT_EQ(to.target.secure, c.secure) << c.location;
    EXPECT_EQ(to.target.host, c.host) << c.location;
    EXPECT_EQ(to.target.port, c.port) << c.location;
    EXPECT_EQ(to.path, c.path) << c.location;
  }
}

// A download endpoint that hands the file on: followed, with the session only where it was
// made for, and never from https down to http.
TEST_F(TransportTest, RedirectsAreFollowedWithoutTheTokenToAnotherOrigin) {
  ASSERT_FALSE(ServerCdnOrigin().empty());
  gState.token = IssueToken("demo");
  StartLog(dir_.Join("logs"));
  const std::string archive = dir_.Join("whole.zip");
  std::vector<Report> reports;
  ASSERT_EQ(Download("calyra", archive, &reports), 200);
  struct Case {
    const char* name;
    nlohmann::json fault;  // on the endpoint, until the reset
    int result;
    std::vector<std::string> origins;  // of the requests, in order
    std::vector<bool> authorized;
  };
  const Case cases[] = {
      {"302 to a CDN", {{"mode", "redirect"}}, 200, {"main", "cdn"}, {true, false}},
      {"301", {{"mode", "redirect"}, {"status", 301}}, 200, {"main", "cdn"}, {true, false}},
      {"303", {{"mode", "redirect"}, {"status", 303}}, 200, {"main", "cdn"}, {true, false}},
      {"307", {{"mode", "redirect"}, {"status", 307}}, 200, {"main", "cdn"}, {true, false}},
      {"308", {{"mode", "redirect"}, {"status", 308}}, 200, {"main", "cdn"}, {true, false}},
      {"to a path of the same origin",
       {{"mode", "redirect"}, {"location", "/files/{key}.zip"}},
       200,
       {"main", "main"},
       {true, true}},
      {"a loop",
       {{"mode", "redirect"}, {"location", "{origin}/wp-json/calyra2/v1/download?file={key}"}},
       302,
       std::vector<std::string>(kMaxRedirects + 1, "main"),
       std::vector<bool>(kMaxRedirects + 1, true)},
      {"to another scheme",
       {{"mode", "redirect"}, {"location", "file:///etc/passwd"}},
       302,
       {"main"},
       {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    nlohmann::json fault = c.fault;
    fault["endpoint"] = "download";
    AddFault(fault);
    const std::string out = dir_.Join("c.zip");
    platform::DeleteFileAt(out);
    EXPECT_EQ(Download("calyra", out, &reports), c.result);
    if (c.result == 200) EXPECT_TRUE(ReadBytes(out) == ReadBytes(archive));
    const nlohmann::json requests = ServerRequests();
    ASSERT_EQ(requests.size(), c.origins.size()) << requests.dump();
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i]["origin"], c.origins[i]) << i;
      EXPECT_EQ(requests[i]["headers"].contains("authorization"), c.authorized[i]) << i;
    }
  }
  FlushLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  StopLog();
  EXPECT_EQ(log.find("signed-secret"), std::string::npos) << "a signed URL's query stays out";
  EXPECT_NE(log.find("redirect 302 to http://127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("redirect not followed: more than 5 redirects"), std::string::npos);
}

TEST_F(TransportTest, ARedirectFromHttpsToHttpIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "the test CA reaches only the native build's transport";
#endif
  Transport().origin = ServerTlsOrigin();
  Transport().trustedCaFile = ServerTlsCaFile();
  gState.token = IssueToken("demo");
  AddFault({{"endpoint", "download"}, {"mode", "redirect"}});
  std::vector<Report> reports;
  EXPECT_EQ(Download("calyra", dir_.Join("c.zip"), &reports), 302);
  EXPECT_FALSE(platform::PathExists(dir_.Join("c.zip")));
  const nlohmann::json requests = ServerRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["origin"], "tls");
  // Within https, on to another origin: followed, without the session.
  ResetServer();
  AddFault({{"endpoint", "download"},
            {"mode", "redirect"},
            {"location", "{tls}/files/{key}.zip?sig=x"}});
  EXPECT_EQ(Download("calyra", dir_.Join("c.zip"), &reports), 200);
  ASSERT_EQ(ServerRequests().size(), 2u);
  EXPECT_TRUE(ServerRequests()[1]["headers"].contains("authorization"))
      << "the same origin: scheme, host and port";
}

namespace {

class ResumeTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    MakeBlob("blob", kSize);
    gState.token = IssueToken("demo");
    partial_ = dir_.Join("blob.part");
  }
  // The whole file as one plain download gives it now.
  std::string Whole() {
    const std::string out = dir_.Join("whole.bin");
    EXPECT_EQ(DownloadToFile(kPath, out, nullptr), 200);
    return ReadBytes(out);
  }
  int Resumable(std::vector<uint64_t>* resumed = nullptr) {
    return DownloadResumable(kPath, partial_, [resumed](int, uint64_t, uint64_t, uint64_t from) {
      if (resumed) resumed->push_back(from);
    });
  }
  uint64_t PartialSize() {
    uint64_t size = 0;
    platform::FileSize(partial_, &size);
    return size;
  }
  // A download cut after `bytes`: the start stays, with its note.
  void CutAt(uint64_t bytes, bool weakEtag = false) {
    AddFault({{"endpoint", "download"},
              {"mode", "cut"},
              {"bytes", bytes},
              {"weak_etag", weakEtag},
              {"count", 1}});
    ASSERT_EQ(Resumable(), kDownloadIncomplete);
    ASSERT_EQ(PartialSize(), bytes);
    ASSERT_TRUE(platform::PathExists(DownloadNotePath(partial_)));
  }

  static constexpr size_t kSize = 6u << 20;
  const std::string kPath = "/wp-json/calyra2/v1/download?file=blob";
  std::string partial_;
};

}  // namespace

TEST_F(ResumeTest, ACutDownloadContinuesToTheSameBytes) {
  const std::string whole = Whole();
  std::random_device random;
  const uint64_t somewhere = 1 + random() % (kSize - 2);
  for (uint64_t cut : {somewhere, uint64_t{1}, uint64_t{kSize - 1}}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    CutAt(cut);
    ResetServer();
    std::vector<uint64_t> resumed;
    ASSERT_EQ(Resumable(&resumed), 200);
    EXPECT_TRUE(ReadBytes(partial_) == whole);
    const nlohmann::json request = OnlyRequest();
    EXPECT_EQ(request["headers"]["range"], "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(request["headers"]["if-range"].get<std::string>().front(), '"') << "the ETag";
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.front(), cut);
    // Whole, the file and its note are the caller's to delete; a new call starts afresh.
    platform::DeleteFileAt(partial_);
  }
}

// A download under the user's limit, cut and continued under it, ends with the same bytes;
// the limit follows the setting from one request to the next.
TEST_F(ResumeTest, ALimitedDownloadAndItsResumeGiveTheSameBytes) {
  const std::string whole = Whole();
  EXPECT_EQ(DownloadLimiter().limit(), 0u);
  gState.downloadLimitKBps = 40000;
  const core::ScopeExit unlimited([] { gState.downloadLimitKBps = 0; });
  CutAt(kSize / 3);
  EXPECT_EQ(DownloadLimiter().limit(), 40000u * 1024);
  ResetServer();
  gState.downloadLimitKBps = 20000;
  uint64_t counted = DownloadLimiter().counted();
  ASSERT_EQ(Resumable(), 200);
  EXPECT_TRUE(ReadBytes(partial_) == whole);
  EXPECT_EQ(DownloadLimiter().limit(), 20000u * 1024);
  EXPECT_EQ(DownloadLimiter().counted() - counted, kSize - kSize / 3) << "every byte paid for";
  gState.downloadLimitKBps = 0;
  counted = DownloadLimiter().counted();
  EXPECT_TRUE(Whole() == whole);
  EXPECT_EQ(DownloadLimiter().limit(), 0u);
  EXPECT_EQ(DownloadLimiter().counted(), counted);

  // Set while a download runs: the rest of it is paced.
  const std::string out = dir_.Join("changed.bin");
  ASSERT_EQ(DownloadToFile(kPath, out,
                           [](int percent, uint64_t, uint64_t, uint64_t) {
                             if (percent >= 50) gState.downloadLimitKBps = 40000;
                           }),
            200);
  EXPECT_TRUE(ReadBytes(out) == whole);
  EXPECT_EQ(DownloadLimiter().limit(), 40000u * 1024);
  const uint64_t paced = DownloadLimiter().counted() - counted;
  EXPECT_GT(paced, 0u);
  EXPECT_LT(paced, kSize) << "from the middle on, not from the start";
}

TEST_F(ResumeTest, AChangedFileOrAServerWithoutRangesStartsOver) {
  CutAt(kSize / 2);
  AddFault({{"endpoint", "download"}, {"mode", "changed"}, {"count", 1}});
  std::vector<uint64_t> resumed;
  ASSERT_EQ(Resumable(&resumed), 200);
  EXPECT_TRUE(ReadBytes(partial_) == Whole()) << "the new file, from its first byte";
  EXPECT_EQ(resumed.front(), 0u);

  CutAt(kSize / 3);
  AddFault({{"endpoint", "download"}, {"mode", "ignore_ranges"}, {"count", 1}});
  resumed.clear();
  ASSERT_EQ(Resumable(&resumed), 200);
  EXPECT_TRUE(ReadBytes(partial_) == Whole());
  EXPECT_EQ(resumed.front(), 0u);

  // A note for another file, or none, and the old bytes are not trusted.
  CutAt(1000);
  dir_.WriteFile("blob.part.meta",
                 "{\"path\": \"/other\", \"etag\": \"\\\"x\\\"\", \"length\": 5}");
  ResetServer();
  ASSERT_EQ(Resumable(), 200);
  EXPECT_FALSE(OnlyRequest()["headers"].contains("range"));
  EXPECT_TRUE(ReadBytes(partial_) == Whole());
}

// A reply that does not continue the file as asked starts the download over, once, from
// its first byte; a continued file is never made of the wrong bytes.
TEST_F(ResumeTest, ARangeThatDoesNotContinueTheFileStartsOver) {
  const std::string whole = Whole();
  struct Case {
    const char* name;
    nlohmann::json fault;  // for the request that continues
    bool pastTheEnd;       // the file on disk is longer than the server's
  };
  const Case cases[] = {
      {"a 206 that says it starts a byte later",
       {{"mode", "bad_range"}, {"start", 1}, {"end", -1}},
       false},
      {"a 206 of a longer file", {{"mode", "bad_range"}, {"end", 1}, {"total", 1}}, false},
      {"416 for a start past the end", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutAt(kSize / 2);
    if (c.pastTheEnd) {
      // The note names this very file, but the bytes on disk run past its end.
      nlohmann::json note = nlohmann::json::parse(ReadBytes(DownloadNotePath(partial_)));
      note["length"] = kSize + 20;
      dir_.WriteFile("blob.part.meta", note.dump());
      dir_.WriteFile("blob.part", std::string(kSize + 10, 'x'));
    }
    ResetServer();
    if (!c.fault.is_null()) {
      nlohmann::json fault = c.fault;
      fault["endpoint"] = "download";
      fault["count"] = 1;
      AddFault(fault);
    }
    std::vector<uint64_t> resumed;
    ASSERT_EQ(Resumable(&resumed), 200);
    EXPECT_TRUE(ReadBytes(partial_) == whole);
    const nlohmann::json requests = ServerRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0]["headers"].contains("range"));
    EXPECT_FALSE(requests[1]["headers"].contains("range")) << "the whole file, once";
    platform::DeleteFileAt(partial_);
  }
}

// A weak ETag can't say that two files are byte for byte the same: the date stands in.
TEST_F(ResumeTest, AWeakETagIsNoValidatorForARange) {
  CutAt(kSize / 4, true);
  ResetServer();
  AddFault({{"endpoint", "download"}, {"mode", "weak_etag"}, {"count", 1}});
  std::vector<uint64_t> resumed;
  ASSERT_EQ(Resumable(&resumed), 200);
  EXPECT_TRUE(ReadBytes(partial_) == Whole());
  const nlohmann::json request = ServerRequests()[0];
  EXPECT_EQ(request["headers"]["range"], "bytes=" + std::to_string(kSize / 4) + "-");
  EXPECT_TRUE(request["headers"]["if-range"].get<std::string>().ends_with(" GMT"))
      << request["headers"]["if-range"];
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.front(), kSize / 4) << "continued, not started over";
}

// A file changed within the second of the reply can't be continued after a cut (its date
// may name another file a moment later): its start is refused unread and asked for again a
// second later, when the server names it for sure, and a cut then continues.
TEST_F(ResumeTest, AFileChangedAMomentAgoIsAskedForAgainBeforeItsFirstByte) {
  AddFault({{"endpoint", "download"},
            {"mode", "cut"},
            {"bytes", kSize / 4},
            {"just_modified", true},
            {"count", 1}});
  AddFault({{"endpoint", "download"}, {"mode", "cut"}, {"bytes", kSize / 3}, {"count", 1}});
  ASSERT_EQ(Resumable(), kDownloadIncomplete);
  ASSERT_EQ(PartialSize(), kSize / 3);
  std::vector<uint64_t> resumed;
  ASSERT_EQ(Resumable(&resumed), 200);
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.front(), kSize / 3) << "continued, not started over";
  EXPECT_TRUE(ReadBytes(partial_) == Whole());
  const nlohmann::json requests = ServerRequests();
  ASSERT_EQ(requests.size(), 4u) << requests.dump();  // refused, cut, continued, the reference
  EXPECT_FALSE(requests[1]["headers"].contains("range"));
  EXPECT_EQ(requests[2]["headers"]["range"], "bytes=" + std::to_string(kSize / 3) + "-");
}

// A download handed to a CDN and cut there continues from the endpoint, not from the signed
// URL (which may have expired by the next attempt), and the CDN never sees the session.
TEST_F(ResumeTest, ACutDownloadFromACdnContinuesThroughTheEndpoint) {
  const std::string whole = Whole();
  AddFault(
      {{"endpoint", "download"}, {"mode", "redirect"}, {"location", "{cdn}/files/blob.zip?sig=s"}});
  AddFault({{"endpoint", "files"}, {"mode", "cut"}, {"bytes", kSize / 3}, {"count", 1}});
  ASSERT_EQ(Resumable(), kDownloadIncomplete);
  EXPECT_EQ(nlohmann::json::parse(ReadBytes(DownloadNotePath(partial_)))["path"], kPath);
  ASSERT_EQ(Resumable(), 200);
  EXPECT_TRUE(ReadBytes(partial_) == whole);
  const nlohmann::json requests = ServerRequests();
  ASSERT_EQ(requests.size(), 5u) << requests.dump();  // the whole one, then two hops twice
  EXPECT_EQ(requests[3]["origin"], "main");
  EXPECT_EQ(requests[3]["headers"]["range"], "bytes=" + std::to_string(kSize / 3) + "-");
  EXPECT_EQ(requests[4]["origin"], "cdn");
  EXPECT_EQ(requests[4]["headers"]["range"], requests[3]["headers"]["range"]);
  for (const nlohmann::json& request : requests) {
    EXPECT_EQ(request["headers"].contains("authorization"), request["origin"] == "main");
  }
}
