// The local vendor server that tools/vendor-sim/with-server started for this test binary.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace testing_support {

// Base64 of the bytes, for binary bodies in JSON.
std::string Base64(const std::string& bytes);

// Origins from the launcher; empty when the binary was started without it.
std::string ServerOrigin();
std::string ServerTlsOrigin();
// The server's second plain origin, where /files/<key>.zip serves an archive without a
// session: a CDN for redirects.
std::string ServerCdnOrigin();
// The local vendor server's test CA (a PEM file), for the transport's trustedCaFile.
std::string ServerTlsCaFile();

// Admin calls to the server at ServerOrigin(). Each fails the test when the call does.
void ResetServer();
void AddFault(const nlohmann::json& fault);
std::string IssueToken(const std::string& username);
void RevokeToken(const std::string& token);
void MakeBlob(const std::string& key, size_t size);
// Product `key`'s archive grows by this many MiB until the next reset.
void PadArchive(const std::string& key, int megabytes);
// Product `key`'s archive becomes its next version until the next reset: members "put"
// ({"text": T} or {"size": N} random bytes), "remove"d, "rename"d (see the server's edit).
void EditArchive(const std::string& key, const nlohmann::json& edit);
// Product `key`'s download is these bytes until the next reset.
void ServeArchive(const std::string& key, const std::string& bytes);
nlohmann::json ServerRequests();
// The Range header of each download request since the last reset ("" for none).
std::vector<std::string> DownloadRanges();

// A test against the server: a clean Installer state, the transport pointed at the
// server, the server's faults and request log cleared; all put back afterwards.
class VendorServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testing_support
