// What an application says of its proxy: addresses, exceptions, the environment's variables.
#include "Net/NoProxy.h"
#include "Net/Proxy.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv::net {
namespace {

TEST(Proxy, HasAnAddress) {
    struct Case {
        char const* text;
        Proxy::Kind kind;
        bool isSecure;
        char const* address;
        char const *user, *password;
    };
    constexpr auto http = Proxy::Kind::http, socks5 = Proxy::Kind::socks5;
    for (auto const& c : std::vector<Case>{
             {"proxy", http, false, "proxy:80", "", ""},
             {"proxy.example:3128/", http, false, "proxy.example:3128", "", ""},
             {"HTTPS://10.0.0.1", http, true, "10.0.0.1:443", "", ""},
             {"socks5://[::1]", socks5, false, "[::1]:1080", "", ""},
             {"socks5h://u@[fe80::1]:1", socks5, false, "[fe80::1]:1", "u", ""},
             {"http://u%40x:p%3a%2F%zz@proxy:8080", http, false, "proxy:8080", "u@x", "p:/%zz"},
             {"u:p:q@r/#?@proxy:8080", http, false, "proxy:8080", "u", "p:q@r/#?"},
             {"http://:p@proxy", http, false, "proxy:80", "", "p"},
         }) {
        auto const proxy = Proxy::parse(c.text);
        ASSERT_TRUE(proxy) << c.text;
        EXPECT_EQ(proxy->kind, c.kind) << c.text;
        EXPECT_EQ(proxy->url.isSecure, c.isSecure) << c.text;
        EXPECT_EQ(proxy->text(), std::string("the proxy ") + c.address);
        EXPECT_EQ(proxy->user, c.user) << c.text;
        EXPECT_EQ(proxy->password, c.password) << c.text;
    }
}

TEST(Proxy, IsNotUsedForWhomTheListNames) {
    struct Case {
        char const* list;
        std::vector<char const*> direct, others;
    };
    for (auto const& c : std::vector<Case>{
             {"", {}, {"http://host", "http://[::1]"}},
             {"*", {"http://host", "https://10.0.0.1", "http://[::1]"}, {}},
             {"*:8080", {"http://host:8080"}, {"http://host"}},
             {"example.com",
              {"http://example.com", "https://EXAMPLE.com.", "http://a.b.example.com:8"},
              {"http://badexample.com", "http://example.com.evil", "http://com"}},
             {".Example.COM. other",
              {"http://example.com", "http://a.example.com", "http://other"},
              {"http://b.other2"}},
             {"*.example.com", {"http://a.example.com"}, {"http://example.org"}},
             {"example.com:8080", {"http://a.example.com:8080"}, {"http://example.com", "http://example.com:8081"}},
             {"10.1.2.3", {"http://10.1.2.3:9"}, {"http://10.1.2.30", "http://x10.1.2.3"}},
             {"10.0.0.0/8,172.16.0.0/12:443",
              {"http://10.255.0.1", "https://172.31.255.255"},
              {"http://11.0.0.1", "http://172.16.0.1", "https://172.32.0.1", "http://10.example"}},
             {" ::1 ,\t[2001:db8::1]:80,fd00::/8",
              {"http://[::1]:5", "http://[2001:DB8:0::1]", "http://[fdff::9]"},
              {"https://[2001:db8::1]", "http://[fe00::1]", "http://10.0.0.1"}},
             {"0.0.0.0/0", {"http://1.2.3.4", "http://[::ffff:1.2.3.4]"}, {"http://[2001:db8::1]", "http://host"}},
             {"10.0.0.0/33,10.0.0.0/,10.*,a/8,:80,host:x,.,[::1",
              {},
              {"http://10.0.0.0", "http://10.1", "http://host"}},
         }) {
        for (auto const* url : c.direct)
            EXPECT_TRUE(isDirect(Url::parse(url).value(), c.list)) << url << " in " << c.list;
        for (auto const* url : c.others)
            EXPECT_FALSE(isDirect(Url::parse(url).value(), c.list)) << url << " in " << c.list;
    }
}

TEST(Proxy, OfTheEnvironmentIsWhatItsVariablesSay) {
    using Variables = std::vector<std::pair<char const*, char const*>>;
    struct Case {
        Variables variables;
        char const *forHttp, *forHttps, *noProxy;
    };
    for (auto const& c : std::vector<Case>{
             {{}, "", "", ""},
             {{{"http_proxy", "a"}, {"https_proxy", "b"}, {"no_proxy", "c"}}, "a", "b", "c"},
             {{{"HTTP_PROXY", "a"}, {"HTTPS_PROXY", "b"}, {"NO_PROXY", "c"}}, "", "b", "c"},
             {{{"https_proxy", "b"}, {"HTTPS_PROXY", "x"}, {"no_proxy", "c"}, {"NO_PROXY", "x"}}, "", "b", "c"},
             {{{"ALL_PROXY", "a"}}, "a", "a", ""},
             {{{"all_proxy", "a"}, {"ALL_PROXY", "x"}, {"https_proxy", "b"}, {"http_proxy", ""}}, "a", "b", ""},
             {{{"no_proxy", " .a.example, 10.0.0.0/8 10.*,<local>,::1,"}}, "", "", ".a.example,10.0.0.0/8,::1"},
         }) {
        // NOLINTBEGIN(concurrency-mt-unsafe): nobody else looks at them
        for (auto const* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
            ::unsetenv(name);
        for (auto const& [name, value] : c.variables) ::setenv(name, value, 1);
        auto const proxy = KvProxy::fromEnvironment();
        for (auto const& [name, value] : c.variables) ::unsetenv(name);
        // NOLINTEND(concurrency-mt-unsafe)
        EXPECT_EQ(proxy.forHttp, c.forHttp);
        EXPECT_EQ(proxy.forHttps, c.forHttps);
        EXPECT_EQ(proxy.noProxy, c.noProxy);
    }
}

TEST(Proxy, IsCheckedWithoutTellingItsPassword) {
    auto const problem = [](std::string forHttp, std::string forHttps, std::string noProxy) {
        KvProxy proxy;
        proxy.forHttp = std::move(forHttp);
        proxy.forHttps = std::move(forHttps);
        proxy.noProxy = std::move(noProxy);
        return problemOfProxy(proxy);
    };
    EXPECT_EQ(problem("", "", ""), "");
    EXPECT_EQ(problem("u:p@proxy:1", "socks5://proxy", "*, .a,[::1]:80,10.0.0.0/0,a-b_c.example:65535"), "");
    for (std::string const address : {"socks4://u:s3cret@proxy", "ftp://proxy", "http://", "http://u:s3cret@",
                                      "http://u:s3cret@proxy:0", "http://u:s3cret@proxy:99999",
                                      "http://u:s3cret@proxy/path", "http://u:s3cret@pro xy", "proxy#x", "://proxy"}) {
        EXPECT_TRUE(problem(address, "", "").starts_with("proxy.forHttp is no address of a proxy")) << address;
        EXPECT_TRUE(problem("proxy", address, "").starts_with("proxy.forHttps is no address of a proxy")) << address;
        EXPECT_EQ(problem(address, address, "").find("s3cret"), std::string::npos);
    }
    for (std::string const entry :
         {"10.0.0.0/33", "::/129", "10.*", "a:b", "a:70000", "http://s3cret", "u:s3cret@a", "."})
        EXPECT_EQ(problem("", "", "host," + entry), "proxy.noProxy: entry 2 can name nobody") << entry;
}

}  // namespace
}  // namespace kv::net
