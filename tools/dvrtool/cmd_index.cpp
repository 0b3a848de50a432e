// dvrtool index: the folders' recording sets into the catalogue (the walk
// and its rules live in the catalogue's indexer); progress on a terminal, a
// line per set otherwise, the counts at the end.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "catalogue.h"
#include "commands.h"
#include "indexer.h"
#include "rec_set.h"

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

// Gathers the folders to index from the DIR words and, on request, the mounted removable disks,
// then has the indexer walk them into the catalogue. While the walk runs, the indexer calls back
// into the printer, which either redraws one progress line or prints a line per set. The totals,
// with the gone sets and refused files by name, follow once the printer is destroyed.
class Printer : public catalogue::IndexListener {
public:
    explicit Printer(bool terminal) : terminal_(terminal) {}
    ~Printer() override
    {
        if (terminal_)
            std::printf("\r\033[K");
    }
    void progress(std::size_t done, std::size_t total, const std::string &set) override
    {
        // No newline ends this text, so it needs the flush to show; \033[K wipes the tail of a
        // longer previous name.
        if (terminal_)
            std::printf("\r\033[K[%zu/%zu] %s", done, total, set.c_str()), std::fflush(stdout);
    }
    void line(const std::string &text) override
    {
        // On a terminal only what is not routine interrupts the progress line.
        if (!terminal_)
            std::printf("%s\n", text.c_str());
        else if (text.rfind("indexed ", 0) != 0 && text.rfind("unchanged ", 0) != 0)
            std::printf("\r\033[K%s\n", text.c_str());
    }

private:
    bool terminal_;
};

} // namespace

int run_index(const Args &args)
{
    const auto p = parse_words(args, {"--db"}, {"--removable"});
    std::vector<std::string> roots = p.words;
    if (p.find("--removable")) {
        const auto mounts = catalogue::removable_mounts();
        // With a DIR given as well, missing disks are passed over silently.
        if (mounts.empty() && roots.empty())
            throw ToolError("no removable disks mounted (under /media or /run/media)");
        roots.insert(roots.end(), mounts.begin(), mounts.end());
    }
    if (roots.empty())
        throw UsageError("index needs at least one DIR (or --removable)");
    // Every root is checked before the catalogue is opened, so one mistyped folder stops the run
    // before any is indexed.
    for (const auto &r : roots)
        if (std::error_code ec; !fs::is_directory(r, ec))
            throw ToolError(r + ": no such folder");

    const std::string *db = p.find("--db");
    auto engine = catalogue::open_catalogue(catalogue::resolve_location(db ? *db : ""));
    catalogue::IndexCounts n;
    {
        // The block ends the printer's life here, so its destructor erases the progress line
        // before the summary prints.
        Printer printer(isatty(STDOUT_FILENO));
        n = catalogue::index_folders(*engine, roots, printer);
    }
    for (const auto &g : n.gone)
        std::printf("gone: %s\n", g.c_str());
    std::printf("sets: %lld (%lld indexed, %lld unchanged), files: %lld, hours indexed: %.2f, refused files: %zu, "
                "skipped: %lld, gone: %zu\n",
                n.indexed + n.unchanged, n.indexed, n.unchanged, n.files, static_cast<double>(n.seconds_indexed) / 3600.0,
                n.refused.size(), n.skipped, n.gone.size());
    for (const auto &r : n.refused)
        std::printf("refused: %s\n", r.c_str());
    // Refused files do not change the exit code; failures leave by exception.
    return 0;
}

} // namespace dvrtool
