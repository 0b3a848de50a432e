// Shared pieces of the player's tests: a log of what the player sends and
// hears, recording sets made by dvrgen, a receiver for the map datagrams,
// and the whole program built in-process on the real libraries.
#pragma once

#include "_form_car.h"
#include "player_manager.h"
#include "sightbox_form.h"
#include "tripview_app.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <mutex>

struct TCall {
    char kind; // 'L': recording-library command, 'C': controlex of the player
    int code;
    int a, b, c;
    QByteArray text;  // sent text (controlex: UTF-8 of its text)
    QByteArray reply; // the text after the call (command 1's reply)
    int result;
};

class TCallLog : public TPlayerTrace {
public:
    void command(int code, const QByteArray &sent, const QByteArray &reply, int result) override;
    void control(int code, int a, int b, int c, const QString &text, int result) override;
    void report(int code, const char *text) override;

    QList<TCall> calls; // window thread
    // "L2", "C61", ... of the calls from index `from` on.
    QStringList summary(int from = 0) const;
    QList<TCall> of(char kind, int code) const;
    void clear();

    // Reports, recorded on the playback thread.
    QList<QPair<int, QByteArray>> reports() const;
    int report_count(int code) const;

private:
    mutable std::mutex reports_lock_;
    QList<QPair<int, QByteArray>> reports_;
};

class QTreeWidget;
class QTreeWidgetItem;
// Every node of the tree, depth first.
QList<QTreeWidgetItem *> all_items(QTreeWidget *tree);

// A fresh, empty folder under the build's test folder.
QString fresh_dir(const QString &name);
QString bin_dir();
bool have_dvrgen();
// Runs dvrgen --out dir args...; returns the sorted recording files.
QStringList make_set(const QString &dir, const QStringList &args);

// Datagrams of the map channel, received on 127.0.0.1 at a port of the system.
class TMapListener {
public:
    TMapListener();
    ~TMapListener();
    int port() const { return port_; }
    QList<QByteArray> drain();

private:
    int fd_ = -1;
    int port_ = 0;
};

struct TPlayerFixture;
// The end message of a clip that ran: "SUCCESS", the sentences of `middle`
// (gaps, channels without pictures), then the folder of the files.
QString clip_success(const TPlayerFixture &fx, const QString &middle = {});

// The program on the offscreen platform. `libraries` false: a program folder
// without libdvrfeed.so and libvidhub.so.
struct TPlayerFixture {
    explicit TPlayerFixture(const QString &name, bool libraries = true);
    ~TPlayerFixture();

    TMapListener map;
    TCallLog log;
    QString work; // fresh folder: playset.ini, snapshots
    std::unique_ptr<TTripviewApp> app;
    TForm_car *form = nullptr;
    TPlayerManager *player = nullptr;
    TSightboxForm *control = nullptr;

    template <class T>
    T *child(const char *name) const
    {
        return form->findChild<T *>(QString::fromLatin1(name));
    }
    // Lists the folder of `file` and double-clicks its node.
    bool double_click_file(const QString &file);
    // Waits (events processed) until the library has reported `code`
    // `count` times; false after a generous limit.
    bool wait_reports(int code, int count);
};
