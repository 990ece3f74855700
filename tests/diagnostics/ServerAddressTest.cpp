#include "Classes/Network/KvServerAddress.h"
#include "support/Test.h"

#include <array>

namespace kv {
namespace {

// The fuzzer of the discovery judges those of plain ASCII by a second implementation (fuzz/corpus/discovery/address-*).
TEST(ServerAddress, IsNamedInAscii) {
    EXPECT_TRUE(isValidServerIP("https://192.168.0.1:8443"));
    EXPECT_FALSE(isValidServerDomain("https://b\u00FCcher.example"));
    EXPECT_TRUE(isValidServerDomain("\xff\nhttps://api.example.com"));
}

TEST(ServerAddress, ThatIsRefusedIsToldWhyAndWhatWouldPass) {
    EXPECT_EQ(problemOfApiServer("HTTPS://api.example.com:8443"), "");
    for (auto const& [address, rule, better] : std::vector<std::array<std::string, 3>>{
             {"http://localhost:8710", "no dot", "\"http://127.0.0.1:8710\" would"},
             {"https://api.example.com/", "slash", "\"https://api.example.com\" would"},
             {"https://api.example.com/v1", "behind", "\"https://api.example.com\" would"},
             {"http://[::1]:80", "IPv6", "\"http://127.0.0.1:80\" would"},
             {"[fd00::1]:80", "neither", "an IPv4 address"},
             {"api.example.com", "neither", "\"http://api.example.com\" would"},
             {"http://bob:hidden@api.example.com", "user", "\"http://api.example.com\" would"},
             {"http://api.example.com:https", "port", "an IPv4 address"},
             {"http://10.0.0.256", "four numbers", "an IPv4 address"},
             {"http://api.example.c0m", "letters", "an IPv4 address"},
             {"http://-a.example", "no name", "an IPv4 address"},
         }) {
        auto const problem = problemOfApiServer(address);
        EXPECT_TRUE(problem.find(rule) != std::string::npos && problem.find(better) != std::string::npos) << problem;
        EXPECT_EQ(problem.find("hidden"), std::string::npos) << problem;
    }
}

// A backtracking matcher takes longer than the universe for these.
TEST(ServerAddress, IsJudgedInLinearTime) {
    std::string const letters(1 << 20, 'a');
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(isValidApiServer("https://" + letters));
    EXPECT_FALSE(isValidApiServer("https://" + letters + "!"));
    EXPECT_FALSE(isValidApiServer("https://" + letters + ".a.a.a.a.a.a.a.a.a.a.a1"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kv
