/*
 * Helpers for tests against a local vendor server whose origins come from environment variables.
 * Each admin helper sends JSON to a "/_admin/" path through the program's own transport, borrowing
 * the transport's origin only for that call. VendorServerTest resets the Installer state, the
 * transport and the server before each test, and resets the state and transport after it.
 */
#include "support/vendor_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/state.h"
#include "net/transport.h"
#include "support/temp_dir.h"

using namespace core;
using namespace net;

namespace testing_support {
namespace {

// Admin calls go through the program's own transport, to the test server's origin.
nlohmann::json Admin(const std::string& action, const nlohmann::json& body, bool post = true) {
  // The origin is saved and put back, so an admin call made in the middle of a test leaves the
  // tested code's transport pointed where the test set it.
  const std::string saved = Transport().origin;
  Transport().origin = ServerOrigin();
  std::string reply;
  const uint32_t status = post ? HttpPostJson("/_admin/" + action, body.dump(), &reply)
                               : HttpGet("/_admin/" + action, "", &reply);
  Transport().origin = saved;
  EXPECT_EQ(status, 200u) << "admin call " << action << ": " << reply;
  // Parsing without exceptions turns a reply that is not JSON into a discarded value instead of
  // throwing.
  return nlohmann::json::parse(reply, nullptr, false);
}

}  // namespace

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each 3-byte group makes four digits, with '=' for missing bytes: "M" (0x4D) gives indexes 19
  // and 16, so the result is "TQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[group & 63] : '=');
  }
  return out;
}

std::string ServerOrigin() { return GetEnv("ORVANE_TEST_ORIGIN"); }
std::string ServerTlsOrigin() { return GetEnv("ORVANE_TEST_TLS_ORIGIN"); }
std::string ServerCdnOrigin() { return GetEnv("ORVANE_TEST_CDN_ORIGIN"); }
std::string ServerTlsCaFile() { return GetEnv("ORVANE_TEST_TLS_CA"); }

void ResetServer() { Admin("reset", nlohmann::json::object()); }
void AddFault(const nlohmann::json& fault) { Admin("fault", fault); }
std::string IssueToken(const std::string& username) {
  return Admin("token", {{"username", username}}).value("token", "");
}
void RevokeToken(const std::string& token) { Admin("revoke", {{"token", token}}); }
void MakeBlob(const std::string& key, size_t size) {
  Admin("blob", {{"key", key}, {"size", size}});
}
void PadArchive(const std::string& key, int megabytes) {
  Admin("pad", {{"key", key}, {"mb", megabytes}});
}
void EditArchive(const std::string& key, const nlohmann::json& edit) {
  nlohmann::json body = edit;
  body["key"] = key;
  Admin("edit", body);
}
void ServeArchive(const std::string& key, const std::string& bytes) {
  Admin("archive", {{"key", key}, {"base64", Base64(bytes)}});
}
nlohmann::json ServerRequests() { return Admin("requests", nullptr, false); }

std::vector<std::string> DownloadRanges() {
  std::vector<std::string> ranges;
  for (const nlohmann::json& request : ServerRequests()) {
    if (request["path"].get<std::string>().find("/download") == std::string::npos) continue;
    ranges.push_back(request["headers"].value("range", ""));
  }
  return ranges;
}

void VendorServerTest::SetUp() {
  // ASSERT returns from SetUp, so without the launcher's origin none of the later steps runs.
  ASSERT_FALSE(ServerOrigin().empty()) << "run me through tools/vendor-sim/with-server";
  ResetInstallerState();
  Transport() = DefaultTransportSettings();
  Transport().origin = ServerOrigin();
  // The server is reset last, once the transport points at it, clearing the faults and the request
  // log that earlier tests left.
  ResetServer();
}

void VendorServerTest::TearDown() {
  Transport() = DefaultTransportSettings();
  ResetInstallerState();
}

}  // namespace testing_support
