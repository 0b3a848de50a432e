// The evidence package writer as a library (the player's "Export evidence"
// calls it in-process): its progress and a cancel at any point leave
// nothing behind, not even the folder it made.
#include "tool_fixture.h"

#include "evidence_package.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tooltest;

namespace {

const char *const kFirst = "110601-080000-080040-1000a.h264";

struct Made {
    fs::path base, set;
};

Made make_set()
{
    const fs::path base = test_dir();
    const auto g = generate(base / "set", {"--channels", "2", "--length", "40"});
    EXPECT_EQ(g.exit_code, 0) << g.err;
    return {base, base / "set"};
}

dvrtool::ClipJob job_of(const Made &m, const fs::path &out)
{
    dvrtool::ClipJob job;
    job.file = (m.set / kFirst).string();
    job.range = {8 * 3600 + 5, 8 * 3600 + 25};
    job.format = "mp4";
    job.out = out;
    job.library_folder = DVR_BIN_DIR;
    job.progress = false;
    job.catch_signals = false;
    return job;
}

TEST(EvidencePackage, ProgressRunsFromZeroToTheRangeAndTheManifestChecks)
{
    const Made m = make_set();
    dvrtool::ClipJob job = job_of(m, m.base / "pkg");
    std::vector<std::pair<long long, long long>> seen;
    job.on_progress = [&](long long done, long long total) { seen.emplace_back(done, total); };
    const dvrtool::EvidencePackage p = dvrtool::write_evidence_package(dvrtool::find_set(job.file), job);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<long long, long long>(0, 20)));
    for (size_t k = 1; k < seen.size(); ++k) {
        EXPECT_GE(seen[k].first, seen[k - 1].first);
        EXPECT_LE(seen[k].first, 20);
    }
    EXPECT_EQ(p.manifest, m.base / "pkg" / "MANIFEST.sha256");
    EXPECT_EQ(run_argv({"sha256sum", "--strict", "-c", "MANIFEST.sha256"}, m.base, m.base / "pkg").exit_code, 0);
    EXPECT_EQ(set_names(m.base / "pkg").size(), p.names.size() + 2); // and the two manifests
}

// Cancelled during the clip (the first progress call) and before anything
// was cut (set before the start): no file and no folder are left.
TEST(EvidencePackage, CancelLeavesNothing)
{
    const Made m = make_set();
    for (const bool during : {true, false}) {
        const fs::path out = m.base / (during ? "during" : "before");
        dvrtool::ClipJob job = job_of(m, out);
        std::atomic<bool> cancel{!during};
        job.cancel = &cancel;
        int calls = 0;
        job.on_progress = [&](long long, long long) {
            ++calls;
            cancel = true;
        };
        EXPECT_THROW(dvrtool::write_evidence_package(dvrtool::find_set(job.file), job), dvrtool::ClipCancelled)
            << during;
        EXPECT_FALSE(fs::exists(out)) << out << " holds " << set_names(out).size() << " files";
        EXPECT_GE(calls, 1);
    }
    // A folder that was there before stays, empty.
    const fs::path kept = m.base / "kept";
    fs::create_directories(kept);
    dvrtool::ClipJob job = job_of(m, kept);
    std::atomic<bool> cancel{false};
    job.cancel = &cancel;
    job.on_progress = [&](long long, long long) { cancel = true; };
    EXPECT_THROW(dvrtool::write_evidence_package(dvrtool::find_set(job.file), job), dvrtool::ClipCancelled);
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(fs::is_empty(kept));
}

} // namespace
