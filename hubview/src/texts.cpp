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
