// dvrtool info: what a recording set holds, without changing it.
#include <cstdio>

#include "commands.h"
#include "rec_set.h"
#include "set_info.h"

namespace dvrtool {

int run_info(const Args &args)
{
    const auto p = parse_args(args, {});
    const RecSet set = find_set(p.file);
    std::fputs(info_text(set).c_str(), stdout);
    return 0;
}

} // namespace dvrtool
