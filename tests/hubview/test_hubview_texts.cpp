// The window in Chinese: with the Chinese texts installed, every text the
// operator sees on the main window, the camera tree, the grid and the log-in
// dialog is Chinese, apart from names that come from the server and signs.
#include "hubview_fixture.h"
#include "live_grid.h"
#include "login_dialog.h"
#include "texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QSet>

#include <string>
#include <vector>

namespace {

using namespace hubtest;

bool has_non_ascii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7f)
            return true;
    return false;
}

bool has_letter(const QString &s)
{
    for (QChar c : s)
        if (c.isLetter())
            return true;
    return false;
}

// Every text shown by the visible widgets under `top`, with where it was seen.
std::vector<std::pair<QString, std::string>> shown_texts(QWidget &top)
{
    std::vector<std::pair<QString, std::string>> out;
    const auto add = [&](const QString &text, const QObject *where, const char *what) {
        if (!text.isEmpty())
            out.emplace_back(text, std::string(where->metaObject()->className()) + " " + what);
    };
    QList<QWidget *> widgets = top.findChildren<QWidget *>();
    widgets.prepend(&top);
    for (QWidget *w : widgets) {
        if (!w->isVisible())
            continue;
        if (w->isWindow())
            add(w->windowTitle(), w, "title");
        if (auto *l = qobject_cast<QLabel *>(w))
            add(l->text(), w, "label");
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            add(b->text(), w, "button");
        if (auto *c = qobject_cast<QComboBox *>(w); c && !c->isEditable())
            for (int i = 0; i < c->count(); ++i)
                add(c->itemText(i), w, "item");
        if (auto *t = qobject_cast<QTreeWidget *>(w)) {
            for (int col = 0; col < t->columnCount(); ++col)
                add(t->headerItem()->text(col), w, "header");
            for (QTreeWidgetItemIterator it(t); *it; ++it)
                for (int col = 0; col < t->columnCount(); ++col)
                    add((*it)->text(col), w, "tree item");
        }
        for (QAction *a : w->actions())
            if (a->isVisible())
                add(a->text(), a, "action");
    }
    return out;
}

using HubviewTexts = HubviewTest;

TEST_F(HubviewTexts, EveryShownTextIsChinese)
{
    ASSERT_TRUE(hub_install_language("zh"));
    // Widgets made from here on take their texts from the Chinese table.
    struct Remove {
        ~Remove() { hub_remove_language(); }
    } remove;
    window_ = std::make_unique<THubviewWindow>(*session_, *settings_);
    window_->show();
    ASSERT_TRUE(log_in());
    window_->show_live(101);
    ASSERT_TRUE(hubtest::spin_until([&] { return window_->grid()->cell(0)->has_picture(); }, kWaitMs));
    window_->ask_login();
    ASSERT_TRUE(window_->login_dialog()->isVisible());

    // Names the server gives and the program's own name stay as they are.
    QSet<QString> names{QStringLiteral("hubview")};
    for (const THubCamera &c : session_->cameras())
        names << c.name << c.group_name;

    int checked = 0;
    for (const auto &[text, where] : shown_texts(*window_)) {
        if (names.contains(text) || !has_letter(text))
            continue;
        ++checked;
        EXPECT_TRUE(has_non_ascii(text)) << where << ": \"" << text.toStdString() << "\"";
    }
    // The status, the headers, the tool bar, the layouts and the dialog at least.
    EXPECT_GE(checked, 15);
    EXPECT_EQ(window_->state_text(), QStringLiteral("已登录"));
    EXPECT_TRUE(save_shot(*window_, "hubview-chinese"));
    EXPECT_TRUE(save_shot(*window_->login_dialog(), "hubview-chinese-login"));
}

// Once the texts are taken off, new windows are English again.
TEST_F(HubviewTexts, RemovedTranslatorGivesEnglishAgain)
{
    ASSERT_TRUE(hub_install_language("zh"));
    EXPECT_EQ(THubSession::tr("logged in"), QStringLiteral("已登录"));
    hub_remove_language();
    EXPECT_EQ(THubSession::tr("logged in"), QStringLiteral("logged in"));
    EXPECT_FALSE(hub_install_language("en"));
    EXPECT_EQ(THubSession::tr("logged in"), QStringLiteral("logged in"));
}

} // namespace
