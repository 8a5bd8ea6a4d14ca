// The proxy a request takes by the environment, as curl reads it, and the
// no_proxy forms.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nw/nwHttpProxy.h"

namespace {

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        for (const char* name : kVariables) {
            unsetenv(name);
        }
    }
    static std::string For(const char* url) { return nwProxySettingFor(url); }
};

} // namespace

TEST(NoProxy, ListsHostsDomainsAddressesRangesAndPorts)
{
    struct Case {
        const char* list;
        const char* host;
        std::uint16_t port;
        bool direct;
    };
    const Case cases[] = {
        {"*", "anything.test", 80, true},
        {"a.test, *", "b.test", 80, true},
        {"example.com", "example.com", 80, true},
        {"example.com", "dl.EXAMPLE.com", 80, true},
        {".example.com", "example.com", 80, true},
        {".example.com", "a.b.example.com", 443, true},
        {"example.com", "badexample.com", 80, false},
        {"example.com", "example.com.evil.test", 80, false},
        {"10.1.2.3", "10.1.2.3", 80, true},
        {"10.1.2.3", "10.1.2.4", 80, false},
        {"10.0.0.0/8", "10.200.1.1", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"10.0.0.0/8", "ten.test", 80, false}, // a name is never resolved to compare it
        {"::1", "::1", 80, true},
        {"[::1]", "::1", 80, true},
        {"fd00::/8", "fd12::5", 80, true},
        {"fd00::/8", "fe80::1", 80, false},
        {"example.com:8080", "example.com", 8080, true},
        {"example.com:8080", "example.com", 80, false},
        {"[::1]:8443", "::1", 8443, true},
        {"[::1]:8443", "::1", 443, false},
        {"127.0.0.1:81 other.test", "127.0.0.1", 81, true},
        {" , ,", "a.test", 80, false},
        {"", "a.test", 80, false},
        {"[::1", "::1", 80, false},
        {"host:port", "host", 80, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nwNoProxyMatches(c.list, c.host, c.port), c.direct) << c.list << " / " << c.host << ":" << c.port;
    }
    EXPECT_FALSE(nwNoProxyMatches(nullptr, "a.test", 80));
}

TEST(ProxySetting, ReadsHostPortAndBasicCredentials)
{
    nwHttpProxy proxy;
    ASSERT_TRUE(nwParseProxySetting("http://user:p%40ss@proxy.test:3128/", &proxy));
    EXPECT_STREQ(proxy.host.GetString(), "proxy.test");
    EXPECT_EQ(proxy.port, 3128);
    EXPECT_EQ(proxy.authorization, "Basic dXNlcjpwQHNz"); // user:p@ss
    EXPECT_EQ(proxy.text, "http://proxy.test:3128");

    ASSERT_TRUE(nwParseProxySetting("proxy.test", &proxy));
    EXPECT_EQ(proxy.port, 1080); // curl's default
    EXPECT_TRUE(proxy.authorization.empty());
    ASSERT_TRUE(nwParseProxySetting("HTTP://[::1]:8888", &proxy));
    EXPECT_STREQ(proxy.host.GetString(), "::1");
    EXPECT_EQ(proxy.port, 8888);
    EXPECT_EQ(proxy.text, "http://[::1]:8888");
    ASSERT_TRUE(nwParseProxySetting("[::1]", &proxy));
    EXPECT_EQ(proxy.port, 1080);

    for (const char* unusable : {"socks5://proxy.test:1080", "https://proxy.test", "http://", "http://:80",
                                 "proxy.test:99999", "http://[::1"}) {
        EXPECT_FALSE(nwParseProxySetting(unusable, &proxy)) << unusable;
    }
    EXPECT_FALSE(nwParseProxySetting("socks5://secret:word@proxy.test:1080", &proxy));
    EXPECT_EQ(proxy.text.find("secret"), std::string::npos); // log lines never carry credentials
}

TEST_F(ProxyEnvironment, EachSchemeReadsItsVariablesAsCurlDoes)
{
    EXPECT_EQ(For("http://a.test/"), "");
    setenv("HTTP_PROXY", "http://upper:1", 1); // never read: curl ignores it too
    EXPECT_EQ(For("http://a.test/"), "");
    setenv("ALL_PROXY", "http://all-upper:1", 1);
    EXPECT_EQ(For("http://a.test/"), "http://all-upper:1");
    setenv("all_proxy", "http://all:1", 1);
    EXPECT_EQ(For("https://a.test/"), "http://all:1");
    setenv("http_proxy", "http://plain:1", 1);
    setenv("HTTPS_PROXY", "http://secure-upper:1", 1);
    EXPECT_EQ(For("http://a.test/"), "http://plain:1");
    EXPECT_EQ(For("https://a.test/"), "http://secure-upper:1");
    setenv("https_proxy", "http://secure:1", 1);
    EXPECT_EQ(For("https://a.test/"), "http://secure:1");
    setenv("https_proxy", "", 1); // empty counts as unset
    EXPECT_EQ(For("https://a.test/"), "http://secure-upper:1");

    setenv("NO_PROXY", "a.test", 1);
    EXPECT_EQ(For("http://a.test/"), "");
    setenv("no_proxy", "b.test", 1);
    EXPECT_EQ(For("http://a.test/"), "http://plain:1");
    EXPECT_EQ(For("http://b.test:8080/x"), "");
    EXPECT_EQ(For("not a url"), "");

    nwHttpUrl target;
    nwHttpProxy proxy;
    ASSERT_TRUE(nwParseHttpUrl("http://c.test/", &target));
    EXPECT_EQ(nwChooseProxy(target, &proxy), nwProxyChoice::Proxy);
    EXPECT_STREQ(proxy.host.GetString(), "plain");
    setenv("http_proxy", "socks5://s:1", 1);
    EXPECT_EQ(nwChooseProxy(target, &proxy), nwProxyChoice::Unusable);
    ASSERT_TRUE(nwParseHttpUrl("http://b.test/", &target));
    EXPECT_EQ(nwChooseProxy(target, &proxy), nwProxyChoice::Direct);
}
