// The interface object behind the exports and its command dispatcher.
#include "vidhub_intf.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "ex_funcs.h"
#include "jov_snapshot.h"
#include "jov_volume.h"

namespace vh {

namespace {

constexpr vidhub_guid kIidIntf = VIDHUB_IID_INTF;
// The camera-control family: word and suffix after "c=<cam>".
struct CameraControl {
    int32_t code;
    const char* word;
    // Starts with the comma that ends the camera field: command 21 for camera 7 sends the word sr
    // with "c=7,i=1".
    const char* suffix;
};
// The sl and sa rows carry their direction in f, the other rows in i; scan has a single direction.
constexpr CameraControl kCameraControls[] = {
    {VIDHUB_CMD_CAM_SR_UP, "sr", ",i=1"},    {VIDHUB_CMD_CAM_SR_DOWN, "sr", ",i=-1"},
    {VIDHUB_CMD_CAM_SU_UP, "su", ",i=1"},    {VIDHUB_CMD_CAM_SU_DOWN, "su", ",i=-1"},
    {VIDHUB_CMD_CAM_SF_DOWN, "sf", ",i=-1"}, {VIDHUB_CMD_CAM_SF_UP, "sf", ",i=1"},
    {VIDHUB_CMD_CAM_SCAN, "scan", ",i=1"},   {VIDHUB_CMD_CAM_SL_DOWN, "sl", ",f=-1"},
    {VIDHUB_CMD_CAM_SL_UP, "sl", ",f=1"},    {VIDHUB_CMD_CAM_SA_DOWN, "sa", ",f=-1"},
    {VIDHUB_CMD_CAM_SA_UP, "sa", ",f=1"},
};
// A nullptr result tells dispatch that the code is not a camera control and belongs to its main
// switch.
const CameraControl* camera_control(int32_t code)
{
    for (const CameraControl& c : kCameraControls)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Commands whose whole text follows their word.
const char* text_command_word(int32_t code)
{
    switch (code) {
    case VIDHUB_CMD_GET_VM_CHANNEL: return "get_vm_channel";
    case VIDHUB_CMD_CLEAR_VM_CHANNEL: return "clear_vm_channel";
    case VIDHUB_CMD_CAM_ALL_CH_INFO: return "cam_all_ch_info";
    case VIDHUB_CMD_LIST_CLF: return "cli_list_clf";
    case VIDHUB_CMD_DELETE_CLF: return "cli_delete_clf";
    // Stands for VIDHUB_CMD_P2P_CONNECT. A code added to this group in dispatch needs its own case
    // here, or it would go out as p2p_connect.
    default: return "p2p_connect";
    }
}

// Command 115. A bitmap goes as a JPEG written beside it; the bitmap is
// deleted (when asked) only after its JPEG is complete, so a failed
// conversion never loses the picture, and nothing is sent then.
void upload_snapshot(Tcli_conn_main& s, const std::string& t)
{
    namespace fs = std::filesystem;
    fs::path path = url_decode(param_get_text(t, "file"));
    std::error_code ec;
    // The overload with an error code reports a missing or unreadable file as false instead of
    // throwing.
    if (path.empty() || !fs::is_regular_file(path, ec))
        return;
    // Compared in lower case so that .BMP counts too; files of other types are uploaded unchanged.
    if (lower_ascii(path.extension().string()) == ".bmp") {
        fs::path jpg = path;
        // The JPEG takes the bitmap's folder and base name: shot.BMP gives shot.jpg.
        jpg.replace_extension(".jpg");
        if (!bmp_to_jpeg(path.string(), jpg.string(), kSnapshotJpegQuality, nullptr))
            return;
        // A failed removal is only noted in ec and does not stop the upload of the JPEG.
        if (param_get_int(t, "del_bmp_while_done") == 1)
            fs::remove(path, ec);
        path = jpg;
    }
    s.streams().UploadFile(int32_t(param_get_int(t, "cam_id")), "upload_cap_pic", path.string());
}

// Constructing a std::string from a null pointer is undefined, so NULL is turned into an empty
// text here.
std::string text_of(const char* p)
{
    return p ? std::string(p) : std::string();
}

// A host address and length from a parameter text; nullptr when the address
// is 0 or the length lies outside 0..16 MiB.
const uint8_t* host_block(const std::string& raw, const char* addr_key, const char* len_key, int32_t* len)
{
    const int64_t addr = param_get_int(raw, addr_key);
    const int64_t n = param_get_int(raw, len_key);
    // The range is checked on the 64-bit value before it is narrowed: a length of 4294967297 would
    // otherwise shrink to 1 and pass. Length 0 is accepted with a nonzero address.
    if (addr == 0 || n < 0 || n > TVidhub_intf::kMaxHostBlock)
        return nullptr;
    *len = int32_t(n);
    return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(addr));
}

// -- COM thunks
int32_t com_query(IVidhub_intf* self, const vidhub_guid* iid, void** out)
{
    if (!out)
        return VIDHUB_E_NOINTERFACE;
    // Both ids yield the same pointer, and the reference is counted before the host receives it,
    // as COM requires.
    if (iid && (same_guid(*iid, kIidIntf) || same_guid(*iid, kIidUnknown))) {
        TVidhub_intf::of(self)->AddRef();
        *out = self;
        return 0;
    }
    *out = nullptr;
    return VIDHUB_E_NOINTERFACE;
}
uint32_t com_addref(IVidhub_intf* self)
{
    return TVidhub_intf::of(self)->AddRef();
}
uint32_t com_release(IVidhub_intf* self)
{
    return TVidhub_intf::of(self)->Release();
}
void com_init(IVidhub_intf* self, const TInitParams* params)
{
    TVidhub_intf::of(self)->Init(params);
}
int32_t com_done(IVidhub_intf* self)
{
    return TVidhub_intf::of(self)->Done();
}
int32_t com_conn(IVidhub_intf* self, int32_t code, void* data, int32_t len)
{
    // A C++ exception must not cross into the host through a C function pointer, so a failing
    // command gives 0.
    try {
        return TVidhub_intf::of(self)->Conn(code, data, len);
    } catch (...) {
        trace_caught("Conn");
        return 0;
    }
}
// Filled by position, so the order must follow IVidhub_intfVtbl exactly.
const IVidhub_intfVtbl kVtbl = {com_query, com_addref, com_release, com_init, com_done, com_conn};

}  // namespace

// ---------------------------------------------------------------------------
// Instance

namespace {
// A function-local static exists from its first use, so a factory can be set even during static
// initialisation of another source file.
std::mutex& factory_lock()
{
    static std::mutex m;
    return m;
}
TVidhub_intf::SessionFactory& session_factory()
{
    static TVidhub_intf::SessionFactory f;
    return f;
}
}  // namespace

// Affects sessions created by later Init calls; an instance that already has a session keeps it.
// An empty factory brings back the plain Tcli_conn_main.
void TVidhub_intf::SetSessionFactory(SessionFactory factory)
{
    std::lock_guard<std::mutex> g(factory_lock());
    session_factory() = std::move(factory);
}

TVidhub_intf::TVidhub_intf()
{
    // The host sees the com part; owner leads from it back to this object in of().
    com_.com.lpVtbl = &kVtbl;
    com_.owner = this;
}

TVidhub_intf::~TVidhub_intf()
{
    // Ends the session while the callback members and their lock still exist, since its threads
    // may be in OnSessionEvent until they stop.
    Done();
}

TVidhub_intf* TVidhub_intf::of(IVidhub_intf* p)
{
    return reinterpret_cast<ComObject*>(p)->owner;  // com is ComObject's first member
}

uint32_t TVidhub_intf::AddRef()
{
    return ++refs_;
}

uint32_t TVidhub_intf::Release()
{
    // The count is kept in a local because refs_ is gone once the object deletes itself.
    const uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

std::string TVidhub_intf::compose_address(const std::string& server, int32_t port)
{
    // A colon that is the first character does not count as a port separator.
    const bool has_port = server.size() > 1 && server.find(':', 1) != std::string::npos;
    // "host" with port 8000 becomes "host:8000," with a closing comma. "host:9000" stays as it is,
    // and so does an address list with a colon in it, because a port in the text wins over the
    // port argument.
    if (port != 0 && !has_port)
        return server + ":" + std::to_string(port) + ",";
    return server;
}

// Creates the session on the first call, even for null params, and then takes over the parameters
// unless the session is logged in. It does not connect: that is left to VIDHUB_CMD_CONNECT.
void TVidhub_intf::Init(const TInitParams* params)
{
    if (!session_) {
        SessionFactory factory;
        {
            // The factory is copied under the lock and run outside it, so a factory that calls
            // SetSessionFactory does not deadlock.
            std::lock_guard<std::mutex> g(factory_lock());
            factory = session_factory();
        }
        session_ = factory ? factory(player_clock_) : std::make_unique<Tcli_conn_main>(player_clock_);
    }
    // During a login the whole new record is ignored, callback and user value included.
    if (!params || session_->logged_in())
        return;
    // The texts are copied because the record's pointers belong to the host and may be gone after
    // this call.
    user_ = text_of(params->user);
    password_ = text_of(params->password);
    server_ = text_of(params->server);
    port_ = params->port;
    {
        // Callback and user value change together, so an event on another thread never pairs a new
        // callback with an old value.
        std::lock_guard<std::mutex> g(callback_lock_);
        callback_ = reinterpret_cast<vidhub_callback_ex>(params->callback);
        user_value_ = params->user_value;
    }
    connect_address_ = compose_address(server_, port_);
    // The lambda holds a bare this, which is sound because the session ends in Done, and the
    // destructor runs Done before the instance goes.
    session_->SetEventSink([this](int32_t code, void* data, int32_t len) { OnSessionEvent(code, data, len); });
}

int32_t TVidhub_intf::Done()
{
    // Conn gives VIDHUB_NO_RESULT from here on, until another Init creates a new session.
    session_.reset();  // stops players, closes writers
    return 0;
}

void TVidhub_intf::OnSessionEvent(int32_t code, void* data, int32_t len)
{
    vidhub_callback_ex cb;
    int32_t user;
    {
        // Only the copy is made under the lock. The host's callback runs without it and may
        // therefore call Init, which takes the same lock.
        std::lock_guard<std::mutex> g(callback_lock_);
        cb = callback_;
        user = user_value_;
    }
    if (!cb)
        return;
    // These events pass the address of a record, so the host gets length 0 whatever the session
    // reported.
    if (code == VIDHUB_EV_FRAME || code == VIDHUB_EV_INFO_RECORD || code == VIDHUB_EV_INFO_RECORD_LONG)
        len = 0;
    cb(user, code, data, len);
}

int32_t TVidhub_intf::Conn(int32_t code, const void* data, int32_t len)
{
    // Holds before the first Init and after Done, and covers the volume commands too although they
    // do not use the session.
    if (!session_)
        return VIDHUB_NO_RESULT;
    // t is a copy limited to len and empty for null data or a length of 0 or less. The pointer
    // goes along separately for the raw commands, which ignore len.
    const std::string t = data && len > 0 ? std::string(static_cast<const char*>(data), size_t(len)) : std::string();
    return dispatch(code, t, static_cast<const char*>(data));
}

int32_t TVidhub_intf::dispatch(int32_t code, const std::string& t, const char* data)
{
    // Rows marked raw read data as a NUL-terminated text and ignore len
    // (bounded for safety); the others never read past len.
    auto raw_text = [data] { return data ? std::string(data, strnlen(data, kMaxHostBlock)) : std::string(); };
    std::string raw;
    switch (code) {
    case VIDHUB_CMD_SEARCH:
    case VIDHUB_CMD_NEXT_FILE:
    case VIDHUB_CMD_PREV_FILE:
    case VIDHUB_CMD_RECORD_STREAM:
    case VIDHUB_CMD_TALK:
    case VIDHUB_CMD_DOWNLOAD_NAMED:
    case VIDHUB_CMD_SET_VOLUME:
    case VIDHUB_CMD_SPEED:
    case VIDHUB_CMD_LOCAL_FRAME:
    case VIDHUB_CMD_WRITER_CREATE:
    case VIDHUB_CMD_WRITER_WRITE:
    case VIDHUB_CMD_WRITER_CLOSE: raw = raw_text(); break;
    default: break;
    }
    Tcli_conn_main& s = *session_;
    auto geti = [](const std::string& text, const char* key) { return int32_t(param_get_int(text, key)); };
    const int32_t cam = geti(t, "cam_id");
    const std::string cam_text = std::to_string(cam);
    const int32_t file = geti(t, "file_id");
    if (const CameraControl* cc = camera_control(code)) {
        s.RouteCommand(cc->word, "c=" + cam_text + cc->suffix, cam);
        return VIDHUB_NO_RESULT;
    }
    switch (code) {
    case VIDHUB_CMD_CONNECT: s.Open(connect_address_, user_, password_); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_DISCONNECT: s.Close(); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_CLOSE_STREAM: s.streams().CloseStream(cam, file, 0); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_PASSWORD:
        s.ChangePassword(param_get_text(t, "opass"), param_get_text(t, "npass"));
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_LIVE_REQUEST: s.SendRs(cam); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_DEVICE_LIST: s.RequestDeviceList(); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_FILE_LIST: s.RequestFileList(cam); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_PLAY_FILE: s.RequestPlayback(cam, file, geti(t, "pos"), t); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_PLAY_FILE_AT: s.RequestPlayback(cam, file, geti(t, "pos"), std::string()); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_LIVE: s.RequestLive(cam); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_PAUSE_STREAM:
    case VIDHUB_CMD_RESUME_STREAM:
        s.streams().PauseStream(cam, file, code == VIDHUB_CMD_PAUSE_STREAM);
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_SEARCH:
        s.SendLine("search_recfile", "time=" + param_get_text(raw, "time") +
                                         ",cam_id=" + std::to_string(geti(raw, "cam_id")) +
                                         ",op=time,tag_id=" + param_get_text(raw, "tag_id") + ",");
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_LISTEN: s.Listen(cam, geti(t, "file_id"), geti(t, "op")); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_CV: s.SendCv(cam, geti(t, "op")); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_ALARM_ON:
    case VIDHUB_CMD_ALARM_OFF:
        s.SendLine("alarm", "c=" + cam_text + ",v=" + (code == VIDHUB_CMD_ALARM_ON ? "1" : "0") + ",");
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_CAM_INFO: s.Send("cam_info cam_id=" + cam_text + ",", true); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_DOWNLOAD: s.DownloadFile(cam, file, param_get_text(t, "saveto")); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_DELETE_FILE:
        s.SendLine("delf", "c=" + cam_text + ",f=" + param_get_text(t, "fname") + ",");
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_NEXT_FILE: s.SendLine("cli_playfile_next", raw); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_PREV_FILE: s.SendLine("cli_playfile_priv", raw); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_RECORD_STREAM: s.SetStreamRecordFile(raw); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_TEXT_TO_CAM:
        s.SendLine("text_cli2cam", "cam_id=" + cam_text + ",sn=" + param_get_text(t, "sn") +
                                       ",text=" + url_encode(param_get_text(t, "text")) + ",");
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_TALK: s.streams().Talk(cam, geti(raw, "enabled") == 1); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_GET_VM_CHANNEL:
    case VIDHUB_CMD_CLEAR_VM_CHANNEL:
    case VIDHUB_CMD_CAM_ALL_CH_INFO:
    case VIDHUB_CMD_LIST_CLF:
    case VIDHUB_CMD_DELETE_CLF:
    case VIDHUB_CMD_P2P_CONNECT: s.SendLine(text_command_word(code), t); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_DOWNLOAD_NAMED: s.DownloadNamedFile(raw); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_STORE_CAMERA:
    case VIDHUB_CMD_OPEN_STORED_CAMERA:
    case VIDHUB_CMD_LIST_STORED_CAMERAS:
    case VIDHUB_CMD_CLOSE_DIRECT_STREAM: s.CameraCommand(code, cam, t, std::string()); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_LOCAL_FILE: s.PlayLocalFile(param_get_text(t, "file")); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_SPEED:
        if (geti(raw, "cam_id") == -1)
            s.LocalSpeed(geti(raw, "file_id"), geti(raw, "speed"));
        else
            s.streams().SetSpeed(geti(raw, "cam_id"), geti(raw, "file_id"), geti(raw, "speed"));
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_LOCAL_PLAY:
        s.LocalPlayback(geti(t, "file_id"), url_decode(param_get_text(t, "fname")), geti(t, "pos"),
                        param_get_text(t, "op"));
        return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_LOCAL_FRAME: {
        int32_t n = 0;
        const uint8_t* media = host_block(raw, "media", "len", &n);
        if (!media)
            return Tcli_conn_main::kFrameNotTaken;
        // "pts" (optional): the host's number for the frame, handed back as the timestamp of its picture.
        const int64_t stamp = str_to_int_def(param_get_text(raw, "pts"), jov_packet::kNoStamp);
        return s.LocalFrame(geti(raw, "file_id"), media, n, geti(raw, "fr"), geti(raw, "encoder"), geti(raw, "pos"),
                            stamp);
    }
    case VIDHUB_CMD_WRITER_CREATE:
        return s.CreateWriter(url_decode(param_get_text(raw, "saveto")), geti(raw, "video_id"),
                              geti(raw, "frame_rate"));
    case VIDHUB_CMD_WRITER_WRITE: {
        int32_t n = 0;
        const uint8_t* block = host_block(raw, "data", "datalen", &n);
        if (!block)
            return VIDHUB_NO_RESULT;
        const int32_t kind = int32_t(str_to_int_def(param_get_text(raw, "video_or_audio"), -1));
        return s.WriteWriter(uint32_t(geti(raw, "conv")), kind, block, n);
    }
    case VIDHUB_CMD_WRITER_CLOSE: return s.CloseWriter(uint32_t(geti(raw, "conv")));
    case VIDHUB_CMD_SNAPSHOT_UPLOAD: upload_snapshot(s, t); return VIDHUB_NO_RESULT;
    case VIDHUB_CMD_GET_VOLUME: return jov_get_volume();
    case VIDHUB_CMD_SET_VOLUME: jov_set_volume(geti(raw, "volume")); return VIDHUB_NO_RESULT;
    default: return VIDHUB_NO_RESULT;
    }
}

}  // namespace vh
