// The simulator's talk relay on arbitrary upstream audio payloads: the first
// byte picks one of four cameras, the rest is the payload of one type-15
// frame. A payload taken as talk leaves a talk file that starts with the
// storage format's magic; a refused one says why and writes nothing. The
// live audio payload keeps its code, a zero byte and the block.
#include "sim_fuzz.h"
#include "talk_relay.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace fs = std::filesystem;
    if (size < 1)
        return 0;
    const fs::path dir = simfuzz::scratch() / "talk";
    const int32_t camera = 101 + (data[0] & 3);
    std::string why;
    const bool taken = mediasim::relay_talk(dir, camera, data + 1, size - 1, why);
    std::error_code ec;
    if (taken) {
        const uint8_t code = data[1 + mediasim::kUpstreamHead];
        std::ifstream in(mediasim::talk_file(dir, camera, code), std::ios::binary);
        const std::string head(std::istreambuf_iterator<char>(in), {});
        const std::string magic = code == mediasim::kAmrWbCode ? "#!AMR-WB\n" : "#!AMR\n";
        if (head.compare(0, magic.size(), magic) != 0)
            std::abort();
    } else {
        if (why.empty())
            std::abort();
        for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
            if (e.file_size() > 0)
                std::abort(); // a refusal wrote something
    }
    fs::remove_all(dir, ec);

    const std::string_view block(reinterpret_cast<const char *>(data), size);
    const std::vector<uint8_t> live = mediasim::live_audio_payload(data[0], block);
    if (live.size() != size + 2 || live[0] != data[0] || live[1] != 0 ||
        std::string_view(reinterpret_cast<const char *>(live.data()) + 2, size) != block)
        std::abort();
    return 0;
}
