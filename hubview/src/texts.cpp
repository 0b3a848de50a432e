#include "texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>

namespace {

// English source text → Chinese. The %1 markers stay where tr()'s arg() fills them.
const QHash<QString, QString> &chinese_table()
{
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
        {QStringLiteral("The server refused the user or password."), QStringLiteral("服务器拒绝了用户名或密码。")},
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
    };
    return table;
}

THubTranslator &chinese_translator()
{
    static THubTranslator translator;
    return translator;
}

} // namespace

QString THubTranslator::translate(const char *, const char *source, const char *, int) const
{
    // An empty answer tells Qt to keep the source text.
    return chinese_table().value(QString::fromUtf8(source));
}

bool hub_install_language(const QString &lang)
{
    const bool chinese = lang.isEmpty() ? QLocale::system().language() == QLocale::Chinese
                                        : lang.startsWith(QStringLiteral("zh"), Qt::CaseInsensitive);
    if (chinese)
        QCoreApplication::installTranslator(&chinese_translator());
    return chinese;
}

void hub_remove_language() { QCoreApplication::removeTranslator(&chinese_translator()); }
