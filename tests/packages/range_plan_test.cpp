// The plan of an update by ranges, without a server: which members are reused, which
// fetched, how requests merge, and when the whole download is cheaper or the only way.
#include "packages/range_plan.h"

#include "packages/preflight.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace packages;

namespace {

// Members at these offsets, each of `size` bytes with checksum 100 + its index, stored.
std::vector<ZipEntry> Members(const std::vector<uint64_t>& offsets, uint64_t size = 1000) {
  std::vector<ZipEntry> entries;
  for (size_t i = 0; i < offsets.size(); ++i) {
    ZipEntry entry;
    entry.name = "pkg/m" + std::to_string(i);
    entry.size = entry.compressedSize = size;
    entry.crc = static_cast<uint32_t>(100 + i);
    entry.localHeaderOffset = offsets[i];
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::pair<uint64_t, uint64_t>> Spans(const std::vector<RangeRequest>& requests) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const RangeRequest& request : requests) spans.emplace_back(request.first, request.end);
  return spans;
}

}  // namespace

TEST(PlanRequests, NeighboursCloserThanTheGapTravelTogether) {
  struct Case {
    const char* name;
    std::vector<uint64_t> offsets;
    std::vector<size_t> fetch;  // indices, in any order
    std::vector<std::pair<uint64_t, uint64_t>> spans;
  };
  const uint64_t gap = kMergeGap;
  const Case cases[] = {
      {"next to each other", {0, 1000, 2000}, {1, 0}, {{0, 2000}}},
      {"a kept member one byte short of the gap between",
       {0, 1000, 1000 + gap - 1},
       {0, 2},
       {{0, 1000 + gap - 1 + 500}}},
      {"a kept member as long as the gap between",
       {0, 1000, 1000 + gap},
       {0, 2},
       {{0, 1000}, {1000 + gap, 1000 + gap + 500}}},
      {"the last member ends at the directory", {0, 1000}, {1}, {{1000, 1500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ZipEntry> entries = Members(c.offsets);
    std::vector<const ZipEntry*> fetch;
    for (const size_t i : c.fetch) fetch.push_back(&entries[i]);
    const uint64_t directory = c.offsets.back() + 500;
    const std::vector<RangeRequest> requests = PlanRequests(entries, fetch, directory);
    EXPECT_EQ(Spans(requests), c.spans);
    size_t pieces = 0;
    for (const RangeRequest& request : requests) pieces += request.pieces.size();
    EXPECT_EQ(pieces, c.fetch.size());
  }
}

TEST(PlanRanges, ReusesWhatMatchesAndFallsBackWhereRangesCantServe) {
  constexpr uint64_t kArchive = 100000;
  struct Case {
    const char* name;
    std::vector<InstalledFile> installed;  // for m0..m3
    uint16_t method3 = 0;                  // m3's method and flags
    uint16_t flags3 = 0;
    uint64_t tailStart = kArchive;
    RangedFallback fallback = RangedFallback::kNone;
    std::vector<std::pair<uint64_t, uint64_t>> spans{};
    uint64_t fetchBytes = 0;
    const char* words = "";
  };
  const InstalledFile same[] = {
      {true, 1000, 100}, {true, 1000, 101}, {true, 1000, 102}, {true, 1000, 103}};
  const auto with = [&same](size_t i, InstalledFile file) {
    std::vector<InstalledFile> files(std::begin(same), std::end(same));
    files[i] = file;
    return files;
  };
  const Case cases[] = {
      {"everything installed", with(0, same[0])},
      {"another checksum",
       with(1, {true, 1000, 7}),
       0,
       0,
       kArchive,
       RangedFallback::kNone,
       {{10000, 20000}},
       10000},
      {"the size matched but the file could not be read",
       with(1, {true, 1000, std::nullopt}),
       0,
       0,
       kArchive,
       RangedFallback::kNone,
       {{10000, 20000}},
       10000},
      {"another size with the same checksum",
       with(1, {true, 999, 101}),
       0,
       0,
       kArchive,
       RangedFallback::kNone,
       {{10000, 20000}},
       10000},
      {"missing", with(2, {}), 0, 0, kArchive, RangedFallback::kNone, {{20000, 30000}}, 10000},
      {"a piece the tail holds costs nothing",
       with(3, {}),
       0,
       0,
       30000,
       RangedFallback::kNone,
       {{30000, 40000}},
       0},
      {"an encrypted member to fetch",
       with(3, {}),
       0,
       1,
       kArchive,
       RangedFallback::kMethod,
       {},
       0,
       "pkg/m3 is encrypted"},
      {"an encrypted member kept", with(0, same[0]), 0, 1},
      {"a member to fetch of another method",
       with(3, {}),
       14,
       0,
       kArchive,
       RangedFallback::kMethod,
       {},
       0,
       "pkg/m3 is stored with method 14"},
      {"deflate is fine",
       with(3, {}),
       8,
       0,
       kArchive,
       RangedFallback::kNone,
       {{30000, 40000}},
       10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> entries = Members({0, 10000, 20000, 30000});
    entries[3].method = c.method3;
    entries[3].flags = c.flags3;
    std::vector<const ZipEntry*> written;
    for (const ZipEntry& entry : entries) written.push_back(&entry);
    RangedFallbackReason why;
    const std::optional<RangePlan> plan =
        PlanRanges(entries, written, c.installed, 40000, c.tailStart, kArchive, &why);
    EXPECT_EQ(why.kind, c.fallback);
    EXPECT_EQ(why.words, c.words);
    ASSERT_EQ(plan.has_value(), c.fallback == RangedFallback::kNone);
    if (!plan) continue;
    EXPECT_EQ(Spans(plan->requests), c.spans);
    EXPECT_EQ(plan->fetchBytes, c.fetchBytes);
    EXPECT_EQ(plan->reuse.size() + c.spans.size(), 4u);
  }
}

// One stream is cheaper than many requests once most of the archive changed (or, for a
// first install that leaves parts out, is to be installed).
TEST(PlanRanges, MoreThanTheShareChangedIsDownloadedWhole) {
  for (const bool update : {true, false}) {
    for (const uint64_t archive : {100000u, 99999u}) {
      SCOPED_TRACE(std::to_string(archive) + (update ? ", an update" : ", a first install"));
      // Seven members of 10,000 bytes: 70,000 to fetch, exactly the share of 100,000.
      std::vector<uint64_t> offsets;
      for (uint64_t i = 0; i < 7; ++i) offsets.push_back(i * 10000);
      const std::vector<ZipEntry> entries = Members(offsets);
      std::vector<const ZipEntry*> written;
      for (const ZipEntry& entry : entries) written.push_back(&entry);
      std::vector<InstalledFile> installed(7);
      if (update) installed[0].present = true;  // there, and of another size
      RangedFallbackReason why;
      const std::optional<RangePlan> plan =
          PlanRanges(entries, written, installed, 70000, archive, archive, &why);
      EXPECT_EQ(plan.has_value(), archive == 100000u);
      if (!plan) {
        EXPECT_EQ(why.words, update ? "more than 70 % changed"
                                    : "the parts to install are more than 70 % of the archive");
      }
    }
  }
}

// Windows' limits count UTF-16 units: a file's full path may have 259, a folder's 248 (with
// room for a file name of its own: 247 plus the separator). The staging folder is the
// longest place a member is written to, whatever path reached it.
TEST(PathLengths, CountUtf16UnitsUpToTheLimitItself) {
  const std::string staging = "C:\\" + std::string(96, 's');  // 99 units
  const auto name = [](size_t units, const std::string& unit = "a") {
    std::string text = "pkg\\";
    for (size_t i = 4; i < units;) {
      text += unit;
      i += unit == "\xF0\x9F\x98\x80" ? 2 : 1;
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string member;
    bool fits;
  };
  // 99 + 1 separator + the member: a file of 159 units ends at 259, a folder of 148 (its
  // slash included) at 248.
  const Case cases[] = {
      {"a file at the limit", name(159), true},
      {"a file one past it", name(160), false},
      {"two-byte letters count once", name(159, "\xC3\xA9"), true},
      {"a letter beyond the BMP counts twice", name(160, "\xF0\x9F\x98\x80"), false},
      {"a folder at its limit", name(147) + "/", true},
      {"a folder one past it", name(148) + "/", false},
  };
  for (const Case& c : cases) {
    ZipEntry member;
    member.name = c.member;
    const InstallOutcome outcome = CheckPathLengths(staging, {member}, {});
    EXPECT_EQ(outcome.ok(), c.fits) << c.what;
    if (!c.fits) EXPECT_EQ(outcome.failure, InstallFailure::kPathTooLong) << c.what;
  }
}

// The ranged update trusts the directory before any member's bytes are seen: two members
// whose bytes overlap (one read as the other) are refused there.
TEST(DirectoryCheck, MembersThatShareBytesAreRefused) {
  for (const uint64_t second : {134u, 135u}) {
    std::vector<ZipEntry> entries = Members({0, second}, 100);
    entries[0].name = "pkg/a";  // 30 + 5 + 100: its bytes end at 135
    entries[1].name = "pkg/b";
    EXPECT_EQ(CheckDirectory(entries, "pkg", 1000),
              second < 135 ? ArchiveVerdict::kHiddenData : ArchiveVerdict::kSafe)
        << second;
  }
}
