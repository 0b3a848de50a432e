#include "vidhub_core.h"

#include "vidhub.h"

#include <map>

namespace {

// Which picture store a callback's user value belongs to. The core calls
// back on its decode threads; an instance leaves the registry before it is
// released, so a late picture finds nothing and is dropped.
std::mutex registry_lock;
struct Registered {
    TPictureStore *store;
    TVidhubCore::PictureKey key;
    const TVidhubCore::EventSink *sink;
};
std::map<int, Registered> registry; // guarded by registry_lock
int next_user = 1;                  // guarded by registry_lock

// Runs on the core's threads (event 13: a decode thread holding the core's
// frame lock). Copies the picture and returns at once; never calls the core.
void core_event(int32_t user, int32_t code, void *data, int32_t len)
{
    std::lock_guard<std::mutex> lock(registry_lock);
    const auto it = registry.find(user);
    if (it == registry.end())
        return;
    const Registered &r = it->second;
    if (code != VIDHUB_EV_FRAME) {
        if (*r.sink)
            (*r.sink)(code, data, len);
        return;
    }
    const auto *ev = static_cast<const TFrameEvent *>(data);
    if (!ev || !ev->picture)
        return;
    const TPictureStore::Key key = r.key == TVidhubCore::PictureKey::kCamId
                                       ? TPictureStore::stream_key(ev->cam_id, ev->file_id)
                                       : TPictureStore::Key(ev->file_id);
    r.store->put(key, *ev->picture, ev->percent);
}

} // namespace

TVidhubCore::~TVidhubCore() { release(); }

bool TVidhubCore::load(const QString &path, const Login &login)
{
    if (lib_)
        return loaded();
    // The library stays mapped: players of a released instance end on their
    // own threads after release() returns.
    std::string error;
    lib_ = DvrSharedLibrary::open_kept(path.toLocal8Bit().toStdString(), error);
    if (!lib_) {
        error_ = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    decltype(&vidhub_init_ex) init_ex = nullptr;
    if (!lib_->bind("vidhub_init_ex", init_ex) || !lib_->bind("vidhub_conn_ex", conn_ex_) ||
        !lib_->bind("vidhub_done_ex", done_ex_)) {
        error_ = QString::fromLocal8Bit(lib_->error().c_str());
        conn_ex_ = nullptr;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(registry_lock);
        user_ = next_user++;
        registry[user_] = Registered{&store_, key_, &sink_};
    }
    TInitParams params{};
    params.callback = reinterpret_cast<void *>(static_cast<vidhub_callback_ex>(core_event));
    params.user = login.user.constData();
    params.password = login.password.constData();
    params.server = login.server.constData();
    params.user_value = user_;
    handle_ = init_ex(&params);
    if (!handle_) {
        error_ = QStringLiteral("vidhub_init_ex failed");
        std::lock_guard<std::mutex> lock(registry_lock);
        registry.erase(user_);
    }
    return loaded();
}

int TVidhubCore::conn(int code, const QByteArray &text, int absent_result)
{
    std::lock_guard<std::mutex> lock(core_call_lock_);
    if (!handle_ || !conn_ex_)
        return absent_result;
    return conn_ex_(handle_, code, text.constData(), int(text.size()));
}

void TVidhubCore::release()
{
    {
        std::lock_guard<std::mutex> lock(registry_lock);
        registry.erase(user_);
    }
    std::lock_guard<std::mutex> lock(core_call_lock_);
    if (handle_ && done_ex_)
        done_ex_(handle_);
    handle_ = 0;
}
