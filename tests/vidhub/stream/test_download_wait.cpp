// The download poller's pause after a pass: it waits until a download is
// started when it has none.
#include <gtest/gtest.h>

#include "cli_download.h"
#include "delay_exec.h"

TEST(DownloadTaskWait, PollerWithoutDownloadsWaitsUntilWoken)
{
    vh::TCli_Download_Task task(nullptr, false);
    task.PollStep();
    EXPECT_EQ(task.PassPauseMs(), vh::TExThread::kUntilWoken);
}
