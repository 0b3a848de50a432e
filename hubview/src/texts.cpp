/*
 * Answers Qt's requests for translated text from a table compiled into the program, so no
 * translation file is loaded. hub_install_language() decides once whether Chinese applies and
 * hands Qt the single translator object; from then on each tr() call reaches translate(), which
 * looks the English source up in the table. hub_remove_language() withdraws that same object. The
 * table and the translator are both function-local statics, built on first use and shared by all
 * callers.
 */
#include "texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>

namespace {

// English source text → Chinese. The %1 markers stay where tr()'s arg() fills them.
const QHash<QString, QString> &chinese_table()
{
    // The key is the whole English source text, compared character by character, so a changed tr()
    // string needs the same change here or its lookup fails. Case and punctuation count: "Camera"
    // and "camera" are separate rows, and so are "Log in" and "Log in…". The minus in "Zoom −" and
    // the sign in "%1×" are not the ASCII hyphen and letter x. A translation may move its markers
    // but must keep each one, since arg() fills them after the lookup: "cannot reach %1 (%2)"
    // still needs both values in Chinese.
    static const QHash<QString, QString> table{
        // session states
        {QStringLiteral("not connected"), QStringLiteral("未连接")},
        {QStringLiteral("connecting"), QStringLiteral("正在连接")},
        {QStringLiteral("connected"), QStringLiteral("已连接")},
        {QStringLiteral("logged in"), QStringLiteral("已登录")},
        {QStringLiteral("login refused"), QStringLiteral("登录被拒绝")},
        {QStringLiteral("disconnected, reconnecting"), QStringLiteral("连接断开，正在重连")},
        // main window and grid
        {QStringLiteral("Camera"), QStringLiteral("摄像机")},
        {QStringLiteral("State"), QStringLiteral("状态")},
        {QStringLiteral("View"), QStringLiteral("视图")},
        {QStringLiteral("Log in…"), QStringLiteral("登录…")},
        {QStringLiteral("%1 cells"), QStringLiteral("%1 画面")},
        {QStringLiteral("online"), QStringLiteral("在线")},
        {QStringLiteral("offline"), QStringLiteral("离线")},
        {QStringLiteral("camera %1"), QStringLiteral("摄像机 %1")},
        {QStringLiteral("no video"), QStringLiteral("无视频")},
        {QStringLiteral("Close"), QStringLiteral("关闭")},
        // log-in dialog
        {QStringLiteral("Log in"), QStringLiteral("登录")},
        {QStringLiteral("Server"), QStringLiteral("服务器")},
        {QStringLiteral("User"), QStringLiteral("用户")},
        {QStringLiteral("Password"), QStringLiteral("密码")},
        {QStringLiteral("Remember the password"), QStringLiteral("记住密码")},
        {QStringLiteral("the server refused the user or password"), QStringLiteral("服务器拒绝了用户名或密码")},
        {QStringLiteral("cannot reach %1 (%2)"), QStringLiteral("无法连接 %1（%2）")},
        {QStringLiteral("no answer in %1 s"), QStringLiteral("%1 秒内无应答")},
        {QStringLiteral("no port given"), QStringLiteral("未给出端口")},
        {QStringLiteral("unknown"), QStringLiteral("未知")},
        {QStringLiteral("Timeline"), QStringLiteral("时间轴")},
        {QStringLiteral("Filter cameras"), QStringLiteral("筛选摄像机")},
        {QStringLiteral("Tour"), QStringLiteral("轮巡")},
        {QStringLiteral("Shows the groups one after the other (grid/tour_seconds in the settings)"),
         QStringLiteral("依次显示各组（设置中的 grid/tour_seconds）")},
        {QStringLiteral("Play recording"), QStringLiteral("播放录像")},
        {QStringLiteral("Every cell is in use. Play the recording in the selected cell instead of what it shows?"),
         QStringLiteral("所有画面都在使用中。要在选中的画面中播放录像，替换其内容吗？")},
        {QStringLiteral("Open folder"), QStringLiteral("打开文件夹")},
        {QStringLiteral("Snapshot saved"), QStringLiteral("快照已保存")},
        {QStringLiteral("Snapshot uploaded"), QStringLiteral("快照已上传")},
        {QStringLiteral("Recording into"), QStringLiteral("正在录像到")},
        {QStringLiteral("Downloaded"), QStringLiteral("已下载")},
        {QStringLiteral("The snapshot could not be saved as %1"), QStringLiteral("快照无法保存为 %1")},
        {QStringLiteral("Talk is off: no sound capture device (%1)"), QStringLiteral("对讲已关闭：没有录音设备（%1）")},
        {QStringLiteral("reconnecting"), QStringLiteral("正在重连")},
        {QStringLiteral("the server cannot keep up: %1× of %2×"), QStringLiteral("服务器跟不上：%1× / %2×")},
        // live cells: video loss
        {QStringLiteral("video loss"), QStringLiteral("视频丢失")},
        // the standard buttons of dialogs: Qt asks its translators for these
        {QStringLiteral("OK"), QStringLiteral("确定")},
        {QStringLiteral("Cancel"), QStringLiteral("取消")},
        // camera operations: direct cameras, camera bar, full screen
        {QStringLiteral("Direct cameras"), QStringLiteral("直连摄像机")},
        {QStringLiteral("direct"), QStringLiteral("直连")},
        {QStringLiteral("Add direct camera…"), QStringLiteral("添加直连摄像机…")},
        {QStringLiteral("Edit…"), QStringLiteral("编辑…")},
        {QStringLiteral("Delete"), QStringLiteral("删除")},
        {QStringLiteral("Direct camera %1"), QStringLiteral("直连摄像机 %1")},
        {QStringLiteral("Commas and equals signs cannot be stored."), QStringLiteral("不能保存逗号和等号。")},
        {QStringLiteral("Address"), QStringLiteral("地址")},
        {QStringLiteral("Port"), QStringLiteral("端口")},
        {QStringLiteral("Title"), QStringLiteral("名称")},
        {QStringLiteral("Zoom −"), QStringLiteral("变倍 −")},
        {QStringLiteral("Zoom out"), QStringLiteral("缩小")},
        {QStringLiteral("Zoom +"), QStringLiteral("变倍 +")},
        {QStringLiteral("Zoom in"), QStringLiteral("放大")},
        {QStringLiteral("Focus −"), QStringLiteral("聚焦 −")},
        {QStringLiteral("Focus near"), QStringLiteral("近聚焦")},
        {QStringLiteral("Focus +"), QStringLiteral("聚焦 +")},
        {QStringLiteral("Focus far"), QStringLiteral("远聚焦")},
        {QStringLiteral("Iris −"), QStringLiteral("光圈 −")},
        {QStringLiteral("Close the iris"), QStringLiteral("关小光圈")},
        {QStringLiteral("Iris +"), QStringLiteral("光圈 +")},
        {QStringLiteral("Open the iris"), QStringLiteral("开大光圈")},
        {QStringLiteral("Scan"), QStringLiteral("扫描")},
        {QStringLiteral("Start a scan"), QStringLiteral("开始扫描")},
        {QStringLiteral("L −"), QStringLiteral("辅助L −")},
        {QStringLiteral("Auxiliary L down"), QStringLiteral("辅助 L 减")},
        {QStringLiteral("L +"), QStringLiteral("辅助L +")},
        {QStringLiteral("Auxiliary L up"), QStringLiteral("辅助 L 加")},
        {QStringLiteral("A −"), QStringLiteral("辅助A −")},
        {QStringLiteral("Auxiliary A down"), QStringLiteral("辅助 A 减")},
        {QStringLiteral("A +"), QStringLiteral("辅助A +")},
        {QStringLiteral("Auxiliary A up"), QStringLiteral("辅助 A 加")},
        {QStringLiteral("Snapshot"), QStringLiteral("抓图")},
        {QStringLiteral("Upload snapshot"), QStringLiteral("上传抓图")},
        {QStringLiteral("Record"), QStringLiteral("录像")},
        {QStringLiteral("Listen"), QStringLiteral("监听")},
        {QStringLiteral("Talk"), QStringLiteral("对讲")},
        {QStringLiteral("Volume"), QStringLiteral("音量")},
        {QStringLiteral("camera"), QStringLiteral("摄像机")},
        {QStringLiteral("Full screen"), QStringLiteral("全屏")},
        // recordings, playback and downloads
        {QStringLiteral("Recordings"), QStringLiteral("录像")},
        {QStringLiteral("Playback"), QStringLiteral("回放")},
        {QStringLiteral("Downloads"), QStringLiteral("下载")},
        {QStringLiteral("%1, file %2"), QStringLiteral("%1，文件 %2")},
        {QStringLiteral("%1, %2"), QStringLiteral("%1，%2")},
        {QStringLiteral("Start"), QStringLiteral("开始时间")},
        {QStringLiteral("Length"), QStringLiteral("时长")},
        {QStringLiteral("Size"), QStringLiteral("大小")},
        {QStringLiteral("File"), QStringLiteral("文件")},
        {QStringLiteral("Name"), QStringLiteral("名称")},
        {QStringLiteral("Source"), QStringLiteral("来源")},
        {QStringLiteral("open"), QStringLiteral("未结束")},
        {QStringLiteral("%1 KiB"), QStringLiteral("%1 KiB")},
        {QStringLiteral("%1 MiB"), QStringLiteral("%1 MiB")},
        {QStringLiteral("Play"), QStringLiteral("播放")},
        {QStringLiteral("Download"), QStringLiteral("下载")},
        {QStringLiteral("Download by name"), QStringLiteral("按名称下载")},
        {QStringLiteral("Refresh"), QStringLiteral("刷新")},
        {QStringLiteral("Download folder"), QStringLiteral("下载文件夹")},
        {QStringLiteral("Recordings of %1"), QStringLiteral("%1 的录像")},
        {QStringLiteral("Choose a camera in the tree."), QStringLiteral("请在列表中选择摄像机。")},
        {QStringLiteral("both"), QStringLiteral("两者")},
        {QStringLiteral("file list"), QStringLiteral("文件列表")},
        {QStringLiteral("server list"), QStringLiteral("服务器列表")},
        {QStringLiteral("Choose a recording first."), QStringLiteral("请先选择一个录像。")},
        {QStringLiteral("Pause"), QStringLiteral("暂停")},
        {QStringLiteral("Resume"), QStringLiteral("继续")},
        {QStringLiteral("Previous file"), QStringLiteral("上一个文件")},
        {QStringLiteral("Next file"), QStringLiteral("下一个文件")},
        {QStringLiteral("no recording selected"), QStringLiteral("未选择录像")},
        {QStringLiteral("The file's length is not known: no seeking."), QStringLiteral("文件时长未知，无法定位。")},
        {QStringLiteral("end"), QStringLiteral("结束")},
        {QStringLiteral("Progress"), QStringLiteral("进度")},
        {QStringLiteral("Speed"), QStringLiteral("速度")},
        {QStringLiteral("Target"), QStringLiteral("保存到")},
        {QStringLiteral("waiting"), QStringLiteral("等待中")},
        {QStringLiteral("done"), QStringLiteral("完成")},
        {QStringLiteral("%1 KB/s"), QStringLiteral("%1 KB/s")},
        {QStringLiteral("No download folder is chosen."), QStringLiteral("未选择下载文件夹。")},
        {QStringLiteral("The folder %1 cannot be made."), QStringLiteral("无法创建文件夹 %1。")},
        {QStringLiteral("The folder %1 cannot be written to."), QStringLiteral("文件夹 %1 不可写入。")},
        {QStringLiteral("No file is named."), QStringLiteral("未指定文件名。")},
        {QStringLiteral("Not logged in."), QStringLiteral("未登录。")},
        {QStringLiteral("The file %1 is being downloaded already."), QStringLiteral("文件 %1 正在下载中。")},
    };
    // Returned by reference, so a lookup copies no rows; the static outlives the call, and nothing
    // changes it after it is built.
    return table;
}

// Installing and removing must name the same object, because Qt identifies a translator by its
// address. Handing out one instance from here guarantees that without a global that would be
// constructed before main().
THubTranslator &chinese_translator()
{
    // Qt keeps only the pointer and takes no ownership, so the object has to outlive its
    // installation; a static does, where a local would leave the application with a dangling
    // pointer.
    static THubTranslator translator;
    return translator;
}

} // namespace

// Context, disambiguation and plural count are ignored, so one English text has one Chinese text
// wherever it is used. "Start" reads as a start time in every class, and a second meaning would
// need a different English wording. Being blind to context also lets the "OK" and "Cancel" rows
// serve requests that come from Qt's own classes. The source is decoded as UTF-8 because keys such
// as "Edit…" hold characters outside ASCII. For "Pause" the lookup gives "暂停"; for a text without
// a row, value() gives a null string.
QString THubTranslator::translate(const char *, const char *source, const char *, int) const
{
    // An empty answer tells Qt to keep the source text.
    return chinese_table().value(QString::fromUtf8(source));
}

// Call this once the application object exists, since Qt refuses a translator before that, and
// before the widgets are made: tr() is resolved when it is called, so a label that already holds
// its English text does not change by itself.
bool hub_install_language(const QString &lang)
{
    // A language that is given overrides the system's: "en" keeps English even on a Chinese
    // system. Only the prefix is compared, in either case, so "zh", "zh_CN" and "ZH-TW" all choose
    // the one table, while "Chinese" does not. The text is not trimmed, so a leading space also
    // means English. With an empty string the system locale decides, whatever its territory or
    // script.
    const bool chinese = lang.isEmpty() ? QLocale::system().language() == QLocale::Chinese
                                        : lang.startsWith(QStringLiteral("zh"), Qt::CaseInsensitive);
    // Choosing English merely skips the installation. It does not take off a translator installed
    // by an earlier call; hub_remove_language() does that.
    if (chinese)
        QCoreApplication::installTranslator(&chinese_translator());
    // Reports the language chosen above, not the result of installTranslator().
    return chinese;
}

// If nothing was installed, this call creates the translator and Qt finds no match to remove.
void hub_remove_language() { QCoreApplication::removeTranslator(&chinese_translator()); }
