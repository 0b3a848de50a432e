/*
 * Builds the playback application from its parts and ties them together with signals. start()
 * creates the control, then the main window around it, then the player that drives the same
 * control, and only then connects them, so that folder listing and playback begin with their
 * listeners in place. From there the player's signals update the window, while window choices and
 * layout flow back into the settings. An application-wide event filter handles right-button
 * presses. Teardown runs the other way, player first.
 */
#include "tripview_app.h"

#include "_form_car.h"
#include "_form_setup_car.h"
#include "coverage_model.h"
#include "sightbox_form.h"
#include "telemetry_panel.h"

#include <QApplication>
#include "install_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>

namespace {
// The settings folder is filled first because it looks at the program folder as the caller gave
// it. With both empty, settings go to the executable's folder and libraries to
// dvr_library_folder(); with only the program folder set to "/opt/a", both become "/opt/a".
// Swapping the two steps would put default settings into the library folder.
TTripviewOptions with_defaults(TTripviewOptions o)
{
    // The settings stay beside the executable; the libraries and geoview may
    // live in the installed private folder.
    if (o.settings_folder.isEmpty())
        o.settings_folder = o.program_folder.isEmpty() ? program_folder() : o.program_folder;
    if (o.program_folder.isEmpty())
        o.program_folder = QFile::decodeName(dvr_library_folder().c_str());
    return o;
}
} // namespace

// settings_ reads the already completed options_, so options_ must stay declared before settings_
// in the class.
TTripviewApp::TTripviewApp(TTripviewOptions options, QObject *parent)
    : QObject(parent), options_(with_defaults(std::move(options))), settings_(options_.settings_folder)
{
}

TTripviewApp::~TTripviewApp()
{
    // The filter goes first, so no event reaches this object while its parts are being destroyed.
    // player_ is null when start() never ran.
    qApp->removeEventFilter(this);
    if (player_)
        player_->shutdown();
    // The player was given a pointer to the control shown by the form, so it is destroyed before
    // the form.
    player_.reset();
    form_.reset();
}

// Null until start() has created the form.
TSightboxForm *TTripviewApp::control() const { return form_ ? form_->control() : nullptr; }

void TTripviewApp::start()
{
    auto *control = new TSightboxForm(options_.program_folder + QStringLiteral("/libvidhub.so"));
    form_ = std::make_unique<TForm_car>(control);
    TPlayerOptions po;
    // The player gets the address of settings_, which outlives it because the destructor resets
    // player_ explicitly.
    po.settings = &settings_;
    po.library_folder = options_.program_folder;
    po.map_port = options_.map_port;
    po.save_folder = options_.save_folder;
    player_ = std::make_unique<TPlayerManager>(control, po);
    // The connections need both form_ and player_, and must exist before list_last_folder() and
    // start() below, or signals emitted there would be lost.
    setupPlayerConnections();
    setupFormConnections();
    setupCoverageConnections();
    qApp->installEventFilter(this);

    const bool chinese = settings_.chinese();
    form_->set_language(chinese);
    form_->telemetry()->set_english_mph(settings_.english_mph());
    connect(form_->setup_form(), &TForm_setup::speedUnitChosen, this, [this](bool mph) {
        form_->telemetry()->set_english_mph(mph);
        settings_.set_english_mph(mph);
    });
    form_->restore_layout(settings_.window_state("geometry"), settings_.window_state("splitters"));
    // Stores the layout under the same two keys that restore_layout() was fed from above.
    connect(form_.get(), &TForm_car::closing, this, [this] {
        settings_.set_window_state("geometry", form_->window_geometry());
        settings_.set_window_state("splitters", form_->splitter_state());
    });
    form_->show();
    player_->list_last_folder();
    // A failed start leaves the window open. The box is shown with open(), which does not block,
    // and deletes itself when closed.
    if (!player_->start(chinese)) {
        auto *box = new QMessageBox(QMessageBox::NoIcon, QString(), QStringLiteral("gudp=-1"), QMessageBox::Ok,
                                    form_.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

// Needs start() to have run, since player_ is used unchecked. The start second must be set before
// open_path(); -1 means none.
void TTripviewApp::open_file(const QString &path, int at_second)
{
    player_->set_start_second(at_second);
    player_->open_path(path);
    player_->set_start_second(-1); // a path that opened nothing keeps no start for later
}

void TTripviewApp::setupPlayerConnections()
{
    TForm_car *f = form_.get();
    TPlayerManager *p = player_.get();
    connect(p, &TPlayerManager::folderListed, f, &TForm_car::player_folderListed);
    connect(p, &TPlayerManager::playPictureChanged, f, &TForm_car::player_playPictureChanged);
    connect(p, &TPlayerManager::speedTextChanged, f, &TForm_car::player_speedTextChanged);
    connect(p, &TPlayerManager::seekBarChanged, f, &TForm_car::player_seekBarChanged);
    connect(p, &TPlayerManager::clockChanged, f, &TForm_car::player_clockChanged);
    connect(p, &TPlayerManager::hourWindowPictureChanged, f, &TForm_car::player_hourWindowPictureChanged);
    connect(p, &TPlayerManager::soundChanged, f, &TForm_car::player_soundChanged);
    connect(p, &TPlayerManager::clipLabelChanged, f, &TForm_car::player_clipLabelChanged);
    connect(p, &TPlayerManager::telemetryCleared, f, &TForm_car::player_telemetryCleared);
    connect(p, &TPlayerManager::headerReported, f, &TForm_car::player_headerReported);
    connect(p, &TPlayerManager::trackReported, f, &TForm_car::player_trackReported);
    connect(p, &TPlayerManager::clipMessage, f, &TForm_car::player_clipMessage);
    connect(p, &TPlayerManager::openMessage, f, &TForm_car::player_openMessage);
    connect(p, &TPlayerManager::clockNote, f, &TForm_car::player_clockNote);
    connect(p, &TPlayerManager::clipProgressChanged, f, &TForm_car::player_clipProgressChanged);
    connect(p, &TPlayerManager::snapshotSaved, f, &TForm_car::player_snapshotSaved);
    connect(p, &TPlayerManager::clipRunningChanged, f, &TForm_car::player_clipRunningChanged);
    connect(p, &TPlayerManager::onScreenNote, f, &TForm_car::player_onScreenNote);
}

void TTripviewApp::setupFormConnections() { form_->set_player(player_.get()); }

bool TTripviewApp::eventFilter(QObject *watched, QEvent *event)
{
    // One press reaches the window and then each widget it propagates to;
    // its timestamp makes it count once.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const auto *me = static_cast<QMouseEvent *>(event);
        // A press with timestamp 5000 toggles once; when it propagates to a parent widget it still
        // carries 5000 and is skipped.
        if (me->button() == Qt::RightButton && me->timestamp() != last_right_press_) {
            last_right_press_ = me->timestamp();
            if (form_)
                form_->toggle_full_screen();
        }
    }
    // The press is not consumed, so the widget under the pointer still receives it.
    return QObject::eventFilter(watched, event);
}
