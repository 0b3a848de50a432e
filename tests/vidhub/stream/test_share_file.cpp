// The shared file: both ways of opening, what each keeps of an existing file,
// the path digest, and the explicit cut that downloads use.
#include "share_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives file names inside the test's own folder, as the strings that the two open calls take.
class ShareFile : public filetest::TempFolder {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST(Md5Hex, KnownDigests)
{
    const struct {
        const char* text;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(vh::md5_hex(r.text), r.digest) << r.text;
    // The explicit length 3 keeps the zero byte in the text. The digest must differ from that of
    // "a", which it would not if the text were read as a C string that ends at the zero.
    EXPECT_EQ(vh::md5_hex(std::string("a\0b", 3)).size(), 32u);
    EXPECT_NE(vh::md5_hex(std::string("a\0b", 3)), vh::md5_hex("a"));
}

TEST_F(ShareFile, ReadingNeedsAnExistingFileAndNeverWrites)
{
    EXPECT_EQ(vh::TShareFile::OpenForReading(path("missing")), nullptr);
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_EQ(vh::TShareFile::OpenForReading(dir_.string()), nullptr);  // a folder

    filetest::spit(path("a"), "hello world");
    auto f = vh::TShareFile::OpenForReading(path("a"));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->WriteMode());
    EXPECT_EQ(f->SizeAtOpen(), 11);
    EXPECT_EQ(f->Path(), path("a"));
    EXPECT_EQ(f->PathDigest(), vh::md5_hex(path("a")));
    char buf[16] = {};
    EXPECT_EQ(f->Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(f->Position(), 5);
    // A refused write reports 0 bytes and a refused cut reports false. Neither moves the position:
    // the next read asks for 16 and still gets the 11 - 5 = 6 bytes that are left.
    EXPECT_EQ(f->Write("xx", 2), 0);
    EXPECT_FALSE(f->Truncate());
    EXPECT_EQ(f->Read(buf, 16), 6);  // the rest, no more
    EXPECT_EQ(filetest::slurp(path("a")), "hello world");
}

TEST_F(ShareFile, WritingCreatesOrKeepsAndStartsAtZero)
{
    {
        // The block closes this file before its content is compared. The checks on the second file
        // read it while it is still open, so they also need each write to reach the file without a
        // close.
        auto f = vh::TShareFile::OpenForWriting(path("new"));
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->WriteMode());
        EXPECT_EQ(f->SizeAtOpen(), 0);
        EXPECT_EQ(f->Write("abc", 3), 3);
    }
    EXPECT_EQ(filetest::slurp(path("new")), "abc");

    filetest::spit(path("old"), "0123456789");
    auto f = vh::TShareFile::OpenForWriting(path("old"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->SizeAtOpen(), 10);
    EXPECT_EQ(f->Position(), 0);
    EXPECT_EQ(f->Write("ab", 2), 2);
    EXPECT_EQ(filetest::slurp(path("old")), "ab23456789");  // not shortened
    // Seeking past the end is allowed: 10 bytes, position 12 and one byte written make 13, with
    // two zeros between. The expected string needs its explicit length because of those zeros.
    ASSERT_TRUE(f->Seek(12));
    EXPECT_EQ(f->Write("z", 1), 1);
    EXPECT_EQ(f->Size(), 13);
    EXPECT_EQ(filetest::slurp(path("old")), std::string("ab23456789\0\0z", 13));  // the gap reads as zeros
    EXPECT_FALSE(f->Seek(-1));
    // Folders on the way to the file are not created; the open fails instead.
    EXPECT_EQ(vh::TShareFile::OpenForWriting(path("no/such/folder/x")), nullptr);
}

TEST_F(ShareFile, TruncateLeavesNoTailOfALongerFile)
{
    filetest::spit(path("f"), std::string(1000, 'o'));
    // Opening keeps the 1000 bytes, so without the cut a 3-byte write at the start would leave 997
    // old ones behind it.
    auto f = vh::TShareFile::OpenForWriting(path("f"));
    ASSERT_NE(f, nullptr);
    // Moves away from the start first, so that the position of 0 checked below must come from
    // Truncate. Had it stayed at 500, the next write would leave a gap of zeros before "new".
    ASSERT_TRUE(f->Seek(500));
    ASSERT_TRUE(f->Truncate());
    EXPECT_EQ(f->Position(), 0);
    EXPECT_EQ(f->Size(), 0);
    EXPECT_EQ(f->Write("new", 3), 3);
    EXPECT_EQ(filetest::slurp(path("f")), "new");
    EXPECT_EQ(f->SizeAtOpen(), 1000);  // as it was when opened
}

}  // namespace
