// The coverage timeline's wiring: each opened set and each change of the
// track picture asks the builder (its worker thread) for a model, which
// comes back to the window thread for the timeline to paint.
#include "_form_car.h"
#include "coverage_model.h"
#include "coverage_timeline.h"
#include "tripview_app.h"

void TTripviewApp::setupCoverageConnections()
{
    coverage_ = std::make_unique<TCoverageBuilder>();
    TCoverageBuilder *b = coverage_.get();
    TCoverageTimeline *t = form_->coverage_timeline();
    TPlayerManager *p = player_.get();
    connect(p, &TPlayerManager::recordingOpened, b, &TCoverageBuilder::request);
    connect(p, &TPlayerManager::trackPictureChanged, b, &TCoverageBuilder::request_lane);
    connect(t, &TCoverageTimeline::laneChosen, b, &TCoverageBuilder::request_lane);
    connect(b, &TCoverageBuilder::modelReady, t, &TCoverageTimeline::set_model);
    connect(p, &TPlayerManager::clockChanged, t, [t](const QString &clock) { t->set_clock(clock); });
}
