// The core's INI reader and writer: tolerant reading, edits that keep the
// rest of the file as it was, and atomic saves with restricted permissions.
#include "ini_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using filetest::mode_of;
using filetest::slurp;
using filetest::spit;
using vh::TIni_File;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses from memory, so the table of read cases needs no file on disk.
Entries parse_entries(const std::string& text, const std::string& section)
{
    TIni_File ini;
    ini.Parse(text);
    return ini.Entries(section);
}

// One row of the read table. The expected entries are compared as a vector, so their order and any
// duplicates count as well as their values.
struct ReadCase {
    const char* why;
    std::string text;
    std::string section;
    Entries expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.why; }

// Two rows depend on exact lengths. The over-long line is "long=" plus kMaxLineLength characters,
// so it passes the limit by 5, and b=2 behind it must still be read. The NUL row gives its length
// of 10 because a std::string built from the bare literal would stop at the NUL, after "a=x".
const ReadCase kRead[] = {
    {"plain", "[s]\na=1\nb=2\n", "s", {{"a", "1"}, {"b", "2"}}},
    {"CR LF and no final line end", "[s]\r\na=1\r\nb=2", "s", {{"a", "1"}, {"b", "2"}}},
    {"blanks around names and values", "[ s ]\n  a = 1 \n\tb\t=\t2\t\n", "s", {{"a", "1"}, {"b", "2"}}},
    {"blank lines and comments", "\n;c=1\n[s]\n\n# d=2\n; e=3\na=1\n\n", "s", {{"a", "1"}}},
    {"lines without = are skipped", "[s]\njunk\na=1\n=no name\n", "s", {{"a", "1"}}},
    {"value keeps later = signs", "[s]\nk=QUJD==\n", "s", {{"k", "QUJD=="}}},
    {"empty value", "[s]\nk=\n", "s", {{"k", ""}}},
    {"section name without regard to case", "[P2P_Cams]\n1=x\n", "p2p_cams", {{"1", "x"}}},
    {"entries before any section are not in one", "a=1\n[s]\nb=2\n", "s", {{"b", "2"}}},
    {"the first section of a name counts", "[s]\na=1\n[t]\nx=9\n[s]\nb=2\n", "s", {{"a", "1"}}},
    {"duplicate entries in file order", "[s]\nk=1\nk=2\n", "s", {{"k", "1"}, {"k", "2"}}},
    {"header without closing bracket", "[s\na=1\n", "s", {{"a", "1"}}},
    {"byte order mark", "\xEF\xBB\xBF[s]\na=1\n", "s", {{"a", "1"}}},
    {"missing section", "[s]\na=1\n", "t", {}},
    {"over-long line is not an entry",
     "[s]\nlong=" + std::string(TIni_File::kMaxLineLength, 'x') + "\nb=2\n",
     "s",
     {{"b", "2"}}},
    {"NUL bytes stay in values", std::string("[s]\na=x\0y\n", 10), "s", {{"a", std::string("x\0y", 3)}}},
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, EntriesInFileOrder)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(parse_entries(c.text, c.section), c.expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniRead, ::testing::ValuesIn(kRead));

// Key=1 and key=2 are the same name once case is ignored, so the earlier line wins. The lookup of
// "k" shows that a prefix of a name is no match, and Sections() gives the name as the file spells
// it.
TEST(IniFile, ReadFindsFirstEntryWithoutRegardToCase)
{
    TIni_File ini;
    ini.Parse("[S]\nKey=1\nkey=2\n");
    EXPECT_EQ(ini.Read("s", "KEY"), "1");
    EXPECT_EQ(ini.Read("s", "none", "fb"), "fb");
    EXPECT_EQ(ini.Read("t", "key", "fb"), "fb");
    EXPECT_TRUE(ini.HasEntry("s", "kEy"));
    EXPECT_FALSE(ini.HasEntry("s", "k"));
    EXPECT_EQ(ini.Sections(), std::vector<std::string>{"S"});
}

TEST(IniFile, TextKeepsWhatItDoesNotUnderstand)
{
    const std::string lf = "; head\nstray\n[a]\n x = 1 \n# note\n\n[b]\nno equals\ny=2";
    TIni_File ini;
    ini.Parse(lf);
    // The input has no final line end; Text() is expected to add one and to change nothing else,
    // not even the blanks in " x = 1 ".
    EXPECT_EQ(ini.Text(), lf + "\n");

    const std::string crlf = "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n";
    // Parsing again into the same object has to replace the earlier content, or its lines would
    // show up in Text().
    ini.Parse(crlf);
    EXPECT_EQ(ini.Text(), crlf);
}

TEST(IniFile, WriteReplacesInPlaceAndAppendsAfterLastEntry)
{
    TIni_File ini;
    ini.Parse("[s]\na=1\n; keep\nb=2\n\n[t]\nz=0\n");
    EXPECT_TRUE(ini.Write("S", "A", "9"));    // in place, under the name given
    EXPECT_TRUE(ini.Write("s", "c", "3"));    // after b, before the blank separator
    EXPECT_TRUE(ini.Write("new", "n", "v"));  // a new section at the end
    // The header stays [s] although the first write said "S", and the new section follows z=0
    // without a blank line in between.
    EXPECT_EQ(ini.Text(), "[s]\nA=9\n; keep\nb=2\nc=3\n\n[t]\nz=0\n[new]\nn=v\n");
    EXPECT_EQ(ini.Read("s", "a"), "9");
}

TEST(IniFile, WriteIntoEmptyFileAndEmptySection)
{
    TIni_File ini;
    EXPECT_TRUE(ini.Write("s", "1", "x"));
    EXPECT_EQ(ini.Text(), "[s]\n1=x\n");
    ini.Parse("[s]\n\n[t]\n");
    EXPECT_TRUE(ini.Write("s", "k", "v"));
    // With no entry to append after, the new one goes directly below the header, so the blank line
    // still separates the sections.
    EXPECT_EQ(ini.Text(), "[s]\nk=v\n\n[t]\n");
}

struct BadWrite {
    const char* why;
    std::string section, name, value;
};

void PrintTo(const BadWrite& c, std::ostream* os) { *os << c.why; }

// Writes that would not read back as they were given. Name "a=b" with value "v" would become the
// line a=b=v, which reads as name a with value b=v; " a" would lose its blank. The last row makes
// a line of kMaxLineLength + 2 characters, counting "a=".
const BadWrite kBadWrites[] = {
    {"empty name", "s", "", "v"},
    {"name with =", "s", "a=b", "v"},
    {"name that reads as a header", "s", "[x", "v"},
    {"name that reads as a comment", "s", ";x", "v"},
    {"name that reads as a comment (#)", "s", "#x", "v"},
    {"name with blanks around it", "s", " a", "v"},
    {"line break in the value", "s", "a", "x\ny"},
    {"carriage return in the value", "s", "a", "x\ry"},
    {"line break in the name", "s", "a\nb", "v"},
    {"empty section", "", "a", "v"},
    {"section with ]", "s]", "a", "v"},
    {"line too long to read back", "s", "a", std::string(TIni_File::kMaxLineLength, 'v')},
};

class IniBadWrite : public ::testing::TestWithParam<BadWrite> {};

TEST_P(IniBadWrite, RefusedAndNothingChanged)
{
    const BadWrite& c = GetParam();
    TIni_File ini;
    ini.Parse("[s]\nk=1\n");
    EXPECT_FALSE(ini.Write(c.section, c.name, c.value)) << c.why;
    // The whole text is compared, so a refused write may not leave a partial trace either, such as
    // a newly added section header.
    EXPECT_EQ(ini.Text(), "[s]\nk=1\n") << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniBadWrite, ::testing::ValuesIn(kBadWrites));

// Both k and K go from [s], while k in [t] stays. The result tells whether something was removed,
// so the same call made again returns false.
TEST(IniFile, DeleteRemovesEveryEntryOfTheName)
{
    TIni_File ini;
    ini.Parse("[s]\nk=1\nj=2\nK=3\n[t]\nk=4\n");
    EXPECT_TRUE(ini.Delete("s", "k"));
    EXPECT_EQ(ini.Text(), "[s]\nj=2\n[t]\nk=4\n");
    EXPECT_FALSE(ini.Delete("s", "k"));
    EXPECT_FALSE(ini.Delete("none", "j"));
}

class IniFiles : public filetest::TempFolder {
protected:
    // Nothing but the named files: no temporary file is left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        // directory_iterator gives entries in no specified order; sorting makes the list
        // comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(IniFiles, LoadReportsMissingLoadedAndFailed)
{
    TIni_File missing((dir_ / "none.ini").string());
    EXPECT_EQ(missing.Load(), TIni_File::LoadResult::Missing);

    spit(dir_ / "a.ini", "[s]\r\nk=v\r\n");
    TIni_File ok((dir_ / "a.ini").string());
    EXPECT_EQ(ok.Load(), TIni_File::LoadResult::Loaded);
    EXPECT_EQ(ok.Read("s", "k"), "v");

    // A folder exists but cannot be read as a file, so it must count as Failed and not as Missing.
    TIni_File folder(dir_.string());
    EXPECT_EQ(folder.Load(), TIni_File::LoadResult::Failed);

    // One byte over the bound; the file is sparse, so this costs no disk.
    const fs::path big = dir_ / "big.ini";
    spit(big, "[s]\nk=v\n");
    fs::resize_file(big, TIni_File::kMaxFileSize + 1);
    TIni_File large(big.string());
    EXPECT_EQ(large.Load(), TIni_File::LoadResult::Failed);
    // The file starts with a valid [s] section; a refused load must not leave that part behind in
    // the object.
    EXPECT_TRUE(large.Entries("s").empty());
}

TEST_F(IniFiles, SaveCreates0600EvenUnderAPermissiveUmask)
{
    // A umask of 0 takes no bits away, so the mode seen below is the one Save() chose. The umask
    // belongs to the whole process and is put back before the first ASSERT, which would leave the
    // function on failure.
    const mode_t old = ::umask(0);
    TIni_File ini((dir_ / "new.ini").string());
    ini.Parse("[s]\nk=v\n");
    const bool saved = ini.Save();
    ::umask(old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(mode_of(dir_ / "new.ini"), 0600u);
    EXPECT_EQ(slurp(dir_ / "new.ini"), "[s]\nk=v\n");
    EXPECT_EQ(names(), std::vector<std::string>{"new.ini"});
}

// The expected mode is existing & max_mode: 0644 & 0600 gives 0600, and 0400 & 0600 stays 0400, so
// the limit takes bits away but adds none.
struct ModeCase {
    mode_t existing, max_mode, expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << std::oct << c.existing << " within " << c.max_mode; }

// IniFiles already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class IniSaveMode : public IniFiles, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(IniSaveMode, ExistingPermissionsKeptWithinTheLimit)
{
    const ModeCase& c = GetParam();
    const fs::path p = dir_ / "old.ini";
    spit(p, "[s]\nk=1\n");
    // chmod sets the mode exactly, whereas the mode of a newly created file depends on the umask.
    // In the 0400 case an ordinary user cannot open the file for writing, so Save() has to replace
    // it instead of writing into it.
    ASSERT_EQ(::chmod(p.c_str(), c.existing), 0);
    TIni_File ini(p.string());
    ASSERT_EQ(ini.Load(), TIni_File::LoadResult::Loaded);
    ASSERT_TRUE(ini.Write("s", "k", "2"));
    ASSERT_TRUE(ini.Save(c.max_mode));
    EXPECT_EQ(mode_of(p), c.expected);
    EXPECT_EQ(slurp(p), "[s]\nk=2\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, IniSaveMode,
                         ::testing::Values(ModeCase{0644, 07777, 0644}, ModeCase{0640, 07777, 0640},
                                           ModeCase{0644, 0600, 0600}, ModeCase{0666, 0600, 0600},
                                           ModeCase{0400, 0600, 0400}));

TEST_F(IniFiles, SaveReplacesTheTargetOfASymbolicLink)
{
    const fs::path real = dir_ / "real.ini";
    spit(real, "[s]\nk=1\n");
    fs::create_symlink(real, dir_ / "link.ini");
    TIni_File ini((dir_ / "link.ini").string());
    ASSERT_EQ(ini.Load(), TIni_File::LoadResult::Loaded);
    ASSERT_TRUE(ini.Write("s", "k", "2"));
    ASSERT_TRUE(ini.Save());
    // Renaming a new file onto the link's own path would turn the link into a regular file and
    // leave k=1 in real.ini; this check and the next rule that out.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_EQ(slurp(real), "[s]\nk=2\n");
}

TEST_F(IniFiles, FailedSaveLeavesNothingBehind)
{
    // The parent folders do not exist, and Save() must fail without creating them.
    TIni_File nowhere((dir_ / "no" / "such" / "x.ini").string());
    nowhere.Parse("[s]\nk=v\n");
    EXPECT_FALSE(nowhere.Save());
    EXPECT_TRUE(names().empty());

    fs::create_directory(dir_ / "sub");
    TIni_File onto_folder((dir_ / "sub").string());
    onto_folder.Parse("[s]\nk=v\n");
    EXPECT_FALSE(onto_folder.Save());
    // A regular file cannot take the place of a folder, so this save fails at its target; a
    // temporary file left in dir_ would appear in this list.
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));

    EXPECT_FALSE(TIni_File().Save());  // no path
}

}  // namespace
