// The application object: creates the player control, the main window and
// the player, wires them together, and turns every right-button press in the
// application into a full screen toggle.
#pragma once

#include "player_manager.h"
#include "playset.h"

#include <QObject>

#include <memory>

class TCoverageBuilder;
class TForm_car;
class TSightboxForm;

struct TTripviewOptions {
    QString program_folder;  // libraries and geoview; default: dvr_library_folder()
    QString settings_folder; // where "playset.ini" is; default: program_folder, else the executable's folder
    int map_port = TMapChannel::kMapPort;
    QString save_folder; // default ~/save
};

class TTripviewApp : public QObject {
    Q_OBJECT
public:
    explicit TTripviewApp(TTripviewOptions options = {}, QObject *parent = nullptr);
    ~TTripviewApp() override;

    // Creates the windows and binds the libraries; shows the main window.
    void start();
    // Lists the folder of a recording file and plays it (program argument),
    // from `at_second` of the day when it is 0 or more.
    void open_file(const QString &path, int at_second = -1);

    TForm_car *form() const { return form_.get(); }
    TPlayerManager *player() const { return player_.get(); }
    TSightboxForm *control() const;
    TPlaySettings &settings() { return settings_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupPlayerConnections();
    void setupFormConnections();
    // The coverage timeline's model: built for each opened set (tripview_coverage.cpp).
    void setupCoverageConnections();

    TTripviewOptions options_;
    TPlaySettings settings_;
    std::unique_ptr<TForm_car> form_;
    std::unique_ptr<TPlayerManager> player_;
    quint64 last_right_press_ = 0;
    std::unique_ptr<TCoverageBuilder> coverage_;
};
