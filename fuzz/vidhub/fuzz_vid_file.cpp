// Fuzzes the two outside formats of the container path: a local video file
// from the equipment (head check, record scan from a chosen position) and an
// H.264 access unit as the writer packages it (length-prefixed NAL units,
// parameter sets into the decoder configuration record).
//
// Input layout: byte 0 picks where the record scan starts (percent of the
// file); the rest is the file and, at the same time, the access unit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ext_mem.h"
#include "fuzz_scratch.h"
#include "jov_format_stream.h"
#include "vid_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int percent = data[0] % 101;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;

    const fuzz::ScratchFolder scratch;  // the file goes when the input is done
    vh::TVid_file file;
    if (file.Open(scratch.write("a.vid", body, n).string())) {
        file.CheckHead();
        file.SetPosition(file.Size() * percent / 100);
        static std::vector<uint8_t> payload(vh::vid_format::kMaxPayload);
        vh::vid_format::RecordHead head;
        int records = 0;
        while (file.NextRecord(head, payload.data()) && ++records < 100000) {
            if (head.magic != vh::vid_format::kRecordMagic)
                __builtin_trap();
        }
    }

    vh::Tfifo_Mem_stream out(64);
    vh::avc::ParamSets sets;
    vh::avc::to_length_prefixed(body, int32_t(n), out, &sets);
    if (out.data_size() > int32_t(n) + 4 * int32_t(n))
        __builtin_trap();  // never more than length heads added
    const std::vector<uint8_t> record = sets.record();
    if (!record.empty() && (record[0] != 1 || record[4] != 0xFF || record[5] != 0xE1))
        __builtin_trap();
    vh::avc::has_idr(body, int32_t(n));
    return 0;
}
