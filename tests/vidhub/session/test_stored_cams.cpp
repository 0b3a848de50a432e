// The stored-camera file: saving and deleting direct cameras, the list in
// file order as the host reads it, the lookup for a direct stream, the file
// key from the core's settings, and the file's permissions.
#include "stored_cams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ini_file.h"
#include "core_settings.h"
#include "list_event_reader.h"
#include "temp_folder.h"
#include "wire_text.h"

namespace fs = std::filesystem;
using filetest::mode_of;
using filetest::slurp;
using filetest::spit;
using list_test::Event;
using list_test::i32_at;
using list_test::text_at;

namespace {

// Exercises TStored_Cams on a real file in a temporary folder. Cameras go in as name=value text,
// are kept scrambled in the p2p_cams section with the camera id as entry name, and come back
// through the list event or LookupCamera. The file key comes from settings shared by the whole
// process, so the fixture points their path into the same folder, and a test changes the key by
// writing vidhub.ini there. What was stored is read back with TIni_File rather than through the
// class being tested.
class StoredCams : public filetest::TempFolder {
protected:
    void SetUp() override
    {
        // Comes first, because the paths below are built from the folder it prepares.
        TempFolder::SetUp();
        vh::core_settings_set_path((dir_ / "vidhub.ini").string());  // absent: the built-in key
        cams_ = std::make_unique<vh::TStored_Cams>(dir_.string(), [this](int32_t code, void* data, int32_t len) {
            events_.push_back(list_test::copy_event(code, data, len));
        });
    }
    void TearDown() override
    {
        // The path is global: left set, it would still point into this test's folder when later
        // tests run.
        vh::core_settings_set_path("");
        TempFolder::TearDown();
    }

    fs::path file() const { return dir_ / "p2p_cam_info.sav"; }
    std::string stored(const std::string& id) const
    {
        vh::TIni_File ini(file().string());
        EXPECT_EQ(ini.Load(), vh::TIni_File::LoadResult::Loaded);
        // The default tells a missing entry from one stored empty. The file itself must exist, or
        // the load check above fails.
        return ini.Read("p2p_cams", id, "<absent>");
    }
    // Clears the earlier events, asks for the list and expects exactly one event with code 1002.
    // The reference points into events_, so it holds only until that list changes, for instance
    // through another call of this method.
    const Event& list_event()
    {
        events_.clear();
        cams_->ListStoredCameras();
        EXPECT_EQ(events_.size(), 1u);
        // EXPECT_EQ does not stop the test, so a blank event keeps the accesses below within
        // bounds when none arrived.
        if (events_.empty()) events_.emplace_back();
        EXPECT_EQ(events_[0].code, 1002);
        return events_[0];
    }

    std::vector<Event> events_;
    // Declared after events_, which its hook fills, so it is destroyed before that list.
    std::unique_ptr<vh::TStored_Cams> cams_;
};

TEST_F(StoredCams, FileBesideTheGivenFolderAndDefaultKey)
{
    EXPECT_EQ(cams_->file_path(), (dir_ / "p2p_cam_info.sav").string());
    EXPECT_EQ(vh::TStored_Cams::file_key(), "4861");
    // A trailing slash on the folder gives the same path, not a doubled separator.
    EXPECT_EQ(vh::TStored_Cams(dir_.string() + "/").file_path(), cams_->file_path());
}

struct TitleCase {
    const char* why;
    std::string text, plain;
};

// GoogleTest finds this by its name and argument type, and then shows a case by its reason in test
// output.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.why; }

const TitleCase kTitles[] = {
    {"no title: the serial number goes in front", "cam_id=90000000,cam_sn=SN77,cam_ip=10.0.0.5,",
     "cam_title=SN77,cam_id=90000000,cam_sn=SN77,cam_ip=10.0.0.5,"},
    {"empty title: filled in place", "cam_id=90000000,cam_title=,cam_sn=SN77,cam_ip=10.0.0.5,",
     "cam_id=90000000,cam_title=SN77,cam_sn=SN77,cam_ip=10.0.0.5,"},
    {"a title stays", "cam_id=90000000,cam_title=Yard,cam_sn=SN77,cam_ip=10.0.0.5,",
     "cam_id=90000000,cam_title=Yard,cam_sn=SN77,cam_ip=10.0.0.5,"},
};

class SaveTitle : public StoredCams, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(SaveTitle, EntryIsTheScrambledTextUnderTheFileKey)
{
    const TitleCase& c = GetParam();
    ASSERT_TRUE(cams_->SaveCamera(c.text)) << c.why;
    const std::string value = stored("90000000");
    EXPECT_EQ(value.find("cam_"), std::string::npos) << "stored in the clear: " << value;
    // Unscrambling with the same key must give the exact text, which also pins where the title was
    // put in.
    EXPECT_EQ(vh::unscramble_text(value, "4861"), c.plain) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveTitle, ::testing::ValuesIn(kTitles));

TEST_F(StoredCams, EmptyAddressDeletesTheEntry)
{
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000000,cam_sn=SN77,cam_ip=10.0.0.5,cam_user=u,cam_pass=p,"));
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000001,cam_sn=SN78,cam_ip=10.0.0.6,"));
    ASSERT_NE(stored("90000000"), "<absent>");

    // The empty address alone decides: the entry goes although other fields are filled in.
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000000,cam_sn=SN77,cam_ip=,cam_user=u,"));
    EXPECT_EQ(stored("90000000"), "<absent>");
    EXPECT_NE(stored("90000001"), "<absent>");

    // Deleting what is not there changes nothing; without a file, none is made.
    const std::string before = slurp(file());
    EXPECT_TRUE(cams_->SaveCamera("cam_id=90000000,cam_ip=,"));
    EXPECT_EQ(slurp(file()), before);
    fs::remove(file());
    EXPECT_TRUE(cams_->SaveCamera("cam_id=90000000,cam_ip=,"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StoredCams, ThreeEntriesListedInFileOrder)
{
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000003,cam_title=Gate,cam_ip=a,gname=North,"));
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000001,cam_sn=SN1,cam_ip=b,"));
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000002,cam_title=" + std::string(70, 't') + ",cam_ip=c,gname=South,"));
    // Rewriting an entry keeps its place.
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000001,cam_title=Yard,cam_ip=b2,"));

    const Event& e = list_event();
    ASSERT_EQ(e.count, 3);
    // The order is that of first saving, not of the numbers: 90000003 leads, and the rewritten
    // 90000001 stays second.
    const int32_t ids[] = {90000003, 90000001, 90000002};
    // The name field has 60 bytes including its terminator, so the title of 70 characters is cut
    // to 59. The second name is the rewritten title, not the serial number from the first save.
    const std::string names[] = {"Gate", "Yard", std::string(59, 't')};
    const std::string groups[] = {"North", "", "South"};
    // The offsets pin the record layout the host reads: the id at 0, the name in 60 bytes from 4,
    // two 32-bit numbers at 64 and 68, and the group in 260 bytes from 72. Changing a field's size
    // moves those after it.
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(i32_at(e, r, 0), ids[r]) << r;
        EXPECT_EQ(text_at(e, r, 4, 60), names[r]) << r;
        EXPECT_EQ(i32_at(e, r, 64), 0) << r;
        EXPECT_EQ(i32_at(e, r, 68), 0) << r;
        EXPECT_EQ(text_at(e, r, 72, 260), groups[r]) << r;
    }
    EXPECT_EQ(cams_->list().size(), 3u);
}

TEST_F(StoredCams, LookupGivesAddressUserAndPassword)
{
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000005,cam_sn=S,cam_ip=10.0.0.9:8000,cam_user=admin,cam_pass=p%2Cw,"));
    const vh::TStored_Login got = cams_->LookupCamera("cam_id=90000005,");
    EXPECT_EQ(got.cam_ip, "10.0.0.9:8000");
    EXPECT_EQ(got.cam_user, "admin");
    EXPECT_EQ(got.cam_pass, "p,w");  // the getters turn "%2C" into a comma

    const vh::TStored_Login none = cams_->LookupCamera("cam_id=90000006,");
    // An unknown camera gives empty fields rather than an error, so callers have to check the
    // address.
    EXPECT_TRUE(none.cam_ip.empty() && none.cam_user.empty() && none.cam_pass.empty());
    EXPECT_TRUE(cams_->LookupCamera("").cam_ip.empty());
}

TEST_F(StoredCams, EntriesThatDoNotUnscrambleOrAreNotNumbers)
{
    spit(file(),
         "[p2p_cams]\n90000009=not scrambled\nabc=" + vh::scramble_text("cam_title=T,cam_ip=x,", "4861") + "\n");
    const Event& e = list_event();
    ASSERT_EQ(e.count, 2);
    // The id comes from the entry name, so it survives a value that does not unscramble; only the
    // title is lost.
    EXPECT_EQ(i32_at(e, 0, 0), 90000009);
    EXPECT_EQ(text_at(e, 0, 4, 60), "");
    // The reverse case: "abc" is not a number and gives id 0, while its readable value still
    // supplies the title.
    EXPECT_EQ(i32_at(e, 1, 0), 0);
    EXPECT_EQ(text_at(e, 1, 4, 60), "T");
    const vh::TStored_Login bad = cams_->LookupCamera("cam_id=90000009,");
    // The entry exists but cannot be read, and the answer is the same as for a camera that was
    // never stored.
    EXPECT_TRUE(bad.cam_ip.empty() && bad.cam_user.empty() && bad.cam_pass.empty());
}

TEST_F(StoredCams, KeyFromTheSettingsFile)
{
    // Written after cams_ was made, so the key has to be looked up when it is used, not kept from
    // construction.
    spit(dir_ / "vidhub.ini", "[core]\nstored_camera_key=1234\n");
    EXPECT_EQ(vh::TStored_Cams::file_key(), "1234");
    const std::string plain = "cam_id=90000001,cam_title=K,cam_ip=x,";
    ASSERT_TRUE(cams_->SaveCamera(plain));
    EXPECT_EQ(vh::unscramble_text(stored("90000001"), "1234"), plain);
    EXPECT_NE(vh::unscramble_text(stored("90000001"), "4861"), plain);
    EXPECT_EQ(text_at(list_event(), 0, 4, 60), "K");

    // An empty setting counts as none and brings the built-in key back.
    spit(dir_ / "vidhub.ini", "[core]\nstored_camera_key=\n");
    EXPECT_EQ(vh::TStored_Cams::file_key(), "4861");
}

TEST_F(StoredCams, FileIsPrivateAndKeepsWhatElseItHolds)
{
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000001,cam_ip=x,"));
    EXPECT_EQ(mode_of(file()), 0600u);

    spit(file(), "; written by hand\n[other]\nk=v\n[p2p_cams]\n90000001=old\n");
    // Opens the permissions on purpose: saving must narrow those of an existing file too, not just
    // set them on a new one.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_TRUE(cams_->SaveCamera("cam_id=90000002,cam_ip=y,"));
    EXPECT_EQ(mode_of(file()), 0600u);
    const std::string text = slurp(file());
    // Searching backwards from position 0 is a test for the beginning of the text. It stops after
    // the new entry's name because a scrambled value follows, and shows that the comment, the
    // other section and the old entry keep their places.
    EXPECT_EQ(text.rfind("; written by hand\n[other]\nk=v\n[p2p_cams]\n90000001=old\n90000002=", 0), 0u) << text;
}

TEST_F(StoredCams, UnreadableFileIsLeftAloneAndListsEmpty)
{
    // A directory under the file's name cannot be read as a file even by root, whom permission
    // bits would not stop.
    fs::create_directory(file());
    EXPECT_FALSE(cams_->SaveCamera("cam_id=90000001,cam_ip=x,"));
    EXPECT_TRUE(fs::is_directory(file()));
    const Event& e = list_event();
    EXPECT_EQ(e.count, 0);
    EXPECT_FALSE(e.data_null);  // the cell, holding no record
}

TEST_F(StoredCams, MissingFileListsEmptyAndNoIdSavesNothing)
{
    EXPECT_EQ(list_event().count, 0);
    EXPECT_FALSE(cams_->SaveCamera("cam_sn=S,cam_ip=x,"));
    EXPECT_FALSE(cams_->SaveCamera("cam_id=a=b,cam_ip=x,"));  // not usable as an entry name
    // Neither listing nor a refused save leaves a file behind.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StoredCams, NoHookStillBuildsTheList)
{
    // Made without an event hook, so the result can be seen only through list().
    vh::TStored_Cams quiet(dir_.string());
    ASSERT_TRUE(quiet.SaveCamera("cam_id=90000001,cam_title=Q,cam_ip=x,"));
    quiet.ListStoredCameras();
    ASSERT_EQ(quiet.list().size(), 1u);
    EXPECT_STREQ(quiet.list()[0].name, "Q");
}

}  // namespace
