// The server's redirect: the session's worker reconnects to the first entry
// of the new address list (real listeners on 127.0.0.1) and logs in there.
#include <gtest/gtest.h>

#include <string>

#include "cli_main_unit.h"
#include "loopback.h"

namespace {

TEST(SessionRedirect, GoesToTheFirstEntryOfTheListEvenWhenTheSecondIsDead)
{
    struct Case {
        const char* why;
        const char* start;  // the list the session starts with: A, A2 listeners
        const char* to;     // the redirect: B, C listeners, X a refused port
    };
    const Case cases[] = {
        {"dead second entry", "A", "B;X"},
        {"two live entries", "A", "B;C"},
        {"the old list had moved on", "A|A2", "B,C"},
    };
    for (const auto& c : cases) {
        nettest::Listener a, a2, b, cl;
        const std::string refused = "127.0.0.1:" + std::to_string(nettest::refused_port());
        auto expand = [&](std::string list) {
            for (const auto& [name, address] : {std::pair<std::string, std::string>{"A2", a2.address()},
                                                {"A", a.address()},
                                                {"B", b.address()},
                                                {"C", cl.address()},
                                                {"X", refused}}) {
                const size_t at = list.find(name);
                if (at != std::string::npos) list.replace(at, name.size(), address);
            }
            return list;
        };
        vh::Tcli_conn_main s;
        s.Open(expand(c.start), "user", "pw");
        nettest::Peer first = a.Accept();
        ASSERT_TRUE(first.valid()) << c.why;
        ASSERT_TRUE(first.Send("greeting\n"));
        const auto login = first.ReadLine();
        ASSERT_TRUE(login && login->rfind("cli_lg ", 0) == 0) << c.why;
        ASSERT_TRUE(first.Send("redt " + expand(c.to) + " rest\n"));
        nettest::Peer second = b.Accept();
        ASSERT_TRUE(second.valid()) << c.why << ": the first entry of the new list was not tried";
        ASSERT_TRUE(second.Send("greeting\n"));
        const auto again = second.ReadLine();
        EXPECT_TRUE(again && again->rfind("cli_lg ", 0) == 0) << c.why;
        EXPECT_FALSE(cl.Pending()) << c.why;
        EXPECT_FALSE(a2.Pending()) << c.why;
        s.Close();
    }
}

}  // namespace
