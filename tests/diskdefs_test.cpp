// The parser of cpmtools' diskdefs text: the fields of a format, skew tables, offsets, and the blocks it refuses.
#include "host/diskdefs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Two blocks exercise the two ways of giving a skew: a factor that the parser turns into a table,
// and an explicit skewtab taken as written; the second block also gives its offset in tracks.
TEST(Diskdefs, FieldsSkewAndOffset) {
    const host::DiskDefinitions parsed = host::parse_diskdefs(R"(
# comment
diskdef ibm-3740
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6   # the standard 8" skew
  boottrk 2
  os 2.2
end

diskdef part2
  seclen 512
  tracks 100
  sectrk 16
  blocksize 4096
  maxdir 512
  dirblks 4
  skewtab 1,0,3,2,5,4,7,6,9,8,11,10,13,12,15,14
  offset 10trk
  boottrk 1
  os 3
  libdsk:format pcw720
end
)");
    ASSERT_EQ(parsed.problems, std::vector<std::string>{});
    ASSERT_EQ(parsed.definitions.size(), 2u);
    const host::DiskDefinition& ibm = *parsed.find("ibm-3740");
    EXPECT_EQ(ibm.sector_size, 128u);
    EXPECT_EQ(ibm.tracks, 77u);
    EXPECT_EQ(ibm.reserved_tracks, 2u);
    // The image covers every track, the reserved ones included: 77 tracks × 26 sectors × 128 bytes
    // = 256,256.
    EXPECT_EQ(ibm.image_size(), 256256u);
    // CP/M's own table for the 8" disk: 1, 7, 13, 19, 25, 5, 11, ... from 1.
    const std::vector<unsigned> skew = {0, 6, 12, 18, 24, 4, 10, 16, 22, 2, 8, 14, 20,
                                        1, 7, 13, 19, 25, 5, 11, 17, 23, 3, 9, 15, 21};
    // Stepping by 6 modulo 26 from sector 0 gives 0, 6, 12, 18, 24, 4, … 20; the next step lands
    // on 0 again, which is taken, so the table moves on to 1. Adding 1 to each entry gives the
    // one-based list above.
    EXPECT_EQ(ibm.skew_table, skew);
    const host::DiskDefinition& part = *parsed.find("part2");
    EXPECT_EQ(part.directory_blocks, 4u);
    EXPECT_EQ(part.skew_table.front(), 1u);
    // The offset counts whole tracks of this format: 10 tracks × 16 sectors × 512 bytes = 81,920
    // bytes.
    EXPECT_EQ(part.offset, 10u * 16 * 512);
    EXPECT_EQ(part.libdsk_format, "pcw720");
    EXPECT_EQ(part.os, "3");
    // An unknown name gives a null pointer, so the dereferences above depend on both names being
    // present.
    EXPECT_EQ(parsed.find("none"), nullptr);
}

// A block whose geometry makes no file system is dropped with its line and
// reason; the blocks around it stay.
TEST(Diskdefs, RefusedBlocks) {
    const char* good = "diskdef good\n seclen 128\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 64\n end\n";
    // Each body breaks one rule. For example, maxdir 1024 cannot fit in 2 directory blocks of 1024
    // bytes, which hold only 64 entries of 32 bytes. The last case has 60 × 9 × 512 = 276,480
    // bytes, or 270 blocks of 1024, which is more than 256.
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        {"seclen 100\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 64\n", "seclen"},
        {"seclen 128\n tracks 77\n sectrk 26\n blocksize 1000\n maxdir 64\n", "blocksize"},
        {"seclen 128\n tracks 2\n sectrk 26\n blocksize 1024\n maxdir 64\n boottrk 2\n", "no track is left"},
        {"seclen 128\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 0\n", "maxdir"},
        {"seclen 128\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 1024\n dirblks 2\n", "maxdir"},
        {"seclen 128\n tracks 77\n sectrk 4\n blocksize 1024\n maxdir 64\n skewtab 0,1,1,2\n", "skewtab"},
        {"seclen 128\n tracks 77\n sectrk 4\n blocksize 1024\n maxdir 64\n skewtab 0,1,2\n", "skewtab"},
        {"seclen 128\n tracks 77\n sectrk 4\n blocksize 1024\n maxdir 64\n skewtab 0,x,2,3\n", "skewtab"},
        {"seclen 128\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 64\n offset 3parsecs\n", "offset"},
        {"seclen -1\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 64\n", "seclen"},
        {"seclen 128\n tracks 77\n sectrk 0\n blocksize 1024\n maxdir 64\n", "sectrk"},
        {"seclen 512\n tracks 60\n sectrk 9\n blocksize 1024\n maxdir 64\n", "more than 256"},
    };
    for (const auto& c : cases) {
        const host::DiskDefinitions parsed =
            host::parse_diskdefs(std::string(good) + "diskdef bad\n " + c.body + "end\n" + good);
        // The refused block is dropped, and both copies of "good" are kept even though they share
        // a name.
        EXPECT_EQ(parsed.definitions.size(), 2u) << c.body;
        ASSERT_EQ(parsed.problems.size(), 1u) << c.body;
        EXPECT_NE(parsed.problems[0].find("line 8: bad:"), std::string::npos) << parsed.problems[0];
        EXPECT_NE(parsed.problems[0].find(c.reason), std::string::npos) << parsed.problems[0];
    }
}

// The file cpmtools installs parses whole, with the formats kavo chooses
// among by size.
TEST(Diskdefs, InstalledFileParses) {
    if (!std::filesystem::exists(host::diskdefs_path))
        GTEST_SKIP() << "cpmtools not installed";
    // The result is tested before find is called through it.
    const auto parsed = host::read_diskdefs(host::diskdefs_path);
    ASSERT_TRUE(parsed);
    for (const char* name : {"ibm-3740", "kpii", "osborne4", "sdcard", "cpcdata", "4mb-hd"})
        EXPECT_NE(parsed->find(name), nullptr) << name;
}

}  // namespace
