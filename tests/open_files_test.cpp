// The open-file table without a processor: which entry an FCB reaches by its marker or its address, and what is forgotten.
#include "bdos/open_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "bdos/fcb.h"
#include "tests/run.h"

namespace {

using kavo::FileSlot;
using kavo::OpenFiles;
namespace fcb = kavo::fcb_format::fcb;

struct Table {
    test::TemporaryDirectory directory;
    std::optional<::host::Directory> host_directory = ::host::Directory::open(directory.path().string());
    std::unique_ptr<std::array<std::uint8_t, 0x10000>> memory = std::make_unique<std::array<std::uint8_t, 0x10000>>();
    OpenFiles files{*memory};

    FileSlot& open(std::uint16_t fcb_address, const std::string& name) {
        ::host::File stream = std::move(*host_directory->make(name).file);
        return files.add(fcb_address, std::move(stream), 0, name);
    }
    void copy_fcb(std::uint16_t from, std::uint16_t to) {
        for (unsigned offset = 0; offset < kavo::fcb_format::fcb_size; ++offset)
            (*memory)[std::uint16_t(to + offset)] = (*memory)[std::uint16_t(from + offset)];
    }
};

// A copy of an opened FCB is the same file by its marker; the FCB whose
// marker is overwritten still reaches its file by its address, its copy no
// longer once unbound; an FCB too near the top for a marker reaches its
// file by its address alone, and a closed file is reached by none.
TEST(OpenFiles, FcbsReachTheirFileByMarkerOrAddress) {
    Table table;
    ASSERT_TRUE(table.host_directory);
    FileSlot& first = table.open(0x1000, "ONE.DAT");
    table.copy_fcb(0x1000, 0x2000);
    EXPECT_EQ(table.files.reached_by(0x2000), &first);

    (*table.memory)[0x1000 + fcb::marker] ^= 0xFF;
    EXPECT_EQ(table.files.reached_by(0x1000), &first);
    table.files.unbind(0x1000);
    EXPECT_EQ(table.files.reached_by(0x1000), nullptr);
    EXPECT_EQ(table.files.reached_by(0x2000), &first);

    FileSlot& top = table.open(0xFEF0, "TOP.DAT");
    EXPECT_NE((*table.memory)[0xFEF0 + fcb::marker], 0xCB);  // no marker in the trap area
    EXPECT_EQ(table.files.reached_by(0xFEF0), &top);

    table.files.close(&first);
    EXPECT_EQ(table.files.reached_by(0x2000), nullptr);
    EXPECT_EQ(table.files.reached_by(0xFEF0), &top);
}

// A program that opens file after file through one FCB leaves entries that
// nothing reaches; the table forgets them as it grows, but keeps a file an
// FCB saved away still reaches.
TEST(OpenFiles, EntriesNoFcbReachesAreForgotten) {
    Table table;
    ASSERT_TRUE(table.host_directory);
    FileSlot& saved = table.open(0x1000, "SAVED.DAT");
    table.copy_fcb(0x1000, 0x3000);
    for (unsigned index = 0; index < 200; ++index)
        table.open(0x1000, "F" + std::to_string(index) + ".DAT");
    unsigned entries = 0;
    table.files.for_each([&](FileSlot&) { ++entries; });
    EXPECT_LT(entries, 70u);
    EXPECT_EQ(table.files.reached_by(0x3000), &saved);
    ASSERT_NE(table.files.reached_by(0x1000), nullptr);
    EXPECT_EQ(table.files.reached_by(0x1000)->name, "F199.DAT");
}

}  // namespace
