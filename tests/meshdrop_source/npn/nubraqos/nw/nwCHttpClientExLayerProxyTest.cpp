// The HTTP client layer through a proxy set in the environment, with a
// scripted server in the proxy's place: the absolute form and the
// credentials of a plain request, the CONNECT of an "https://" one and its
// refusal, no_proxy, and a proxy the layer cannot use.

#include <cstdlib>
#include <string>

#include "HttpLayerFixture.h"
#include "ScriptedHttpServer.h"

using testsupport::HttpConnection;
using testsupport::ScriptedHttpServer;

namespace {

using Events = std::vector<std::string>;

class ProxyLayerTest : public HttpLayerTest {
protected:
    void SetUp() override
    {
        HttpLayerTest::SetUp();
        ClearLog();
    }
    void TearDown() override
    {
        HttpLayerTest::TearDown();
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy"}) {
            unsetenv(name);
        }
    }
    static std::string Proxy(const ScriptedHttpServer& server, const std::string& credentials = "")
    {
        return "http://" + credentials + "127.0.0.1:" + std::to_string(server.port());
    }
};

} // namespace

TEST_F(ProxyLayerTest, PlainRequestGoesToTheProxyInAbsoluteFormWithItsCredentials)
{
    ScriptedHttpServer proxy([](HttpConnection& c, int) {
        if (c.readRequest()) {
            c.respond(200, "OK", "via proxy");
        }
        c.waitForPeerClose();
    });
    setenv("http_proxy", Proxy(proxy, "user:p%40ss@").c_str(), 1);
    // The origin's name is never looked up here: only the proxy resolves it.
    StartGet("http://origin.invalid:8080/a b/c?x=1");
    ASSERT_TRUE(WaitFor("complete"));
    ASSERT_EQ(proxy.requests().size(), 1u);
    const testsupport::HttpRequest request = proxy.requests()[0];
    EXPECT_EQ(request.target, "http://origin.invalid:8080/a%20b/c?x=1");
    EXPECT_EQ(request.header("Host"), "origin.invalid");
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic dXNlcjpwQHNz");
    worker.Run([&] { EXPECT_EQ(listener.body, "via proxy"); });
}

TEST_F(ProxyLayerTest, RefusedConnectClosesTheConnectionAndNamesTheProxy)
{
    ScriptedHttpServer proxy([](HttpConnection& c, int) {
        if (c.readRequest()) {
            c.send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
        }
        c.waitForPeerClose();
    });
    setenv("https_proxy", Proxy(proxy, "u:p@").c_str(), 1);
    StartGet("https://[2001:db8::1]:8443/x");
    ASSERT_TRUE(WaitFor("closed"));
    EXPECT_EQ(Seen(), (Events{"closed"})); // never connected: the tunnel did not open
    ASSERT_EQ(proxy.requests().size(), 1u);
    const testsupport::HttpRequest request = proxy.requests()[0];
    EXPECT_EQ(request.method, "CONNECT");
    EXPECT_EQ(request.target, "[2001:db8::1]:8443");
    EXPECT_EQ(request.header("Host"), "[2001:db8::1]:8443");
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic dTpw");
    const std::string line = "[MeshdropLib] Proxy Refused(407) : " + Proxy(proxy) + " -> [2001:db8::1]:8443";
    EXPECT_EQ(Logged(), (std::vector<std::string>{line}));
}

TEST_F(ProxyLayerTest, NoProxyMatchGoesDirectAndAnUnusableProxyIsRefused)
{
    ScriptedHttpServer origin(ScriptedHttpServer::serveBody("direct"));
    setenv("http_proxy", "http://127.0.0.1:1", 1); // nothing listens there
    setenv("no_proxy", ("localhost,127.0.0.1:" + std::to_string(origin.port())).c_str(), 1);
    StartGet(origin.url("/f"));
    ASSERT_TRUE(WaitFor("complete"));
    worker.Run([&] { EXPECT_EQ(listener.body, "direct"); });

    setenv("http_proxy", "socks5://user:secret@127.0.0.1:1080", 1);
    worker.Run([&] {
        ctx.Get<ovIQoSContext>()->Close();
        ctx.Reset();
        OpenOnWorker();
        EXPECT_EQ(layer->SetURL("http://elsewhere.invalid/f"), OVR_NET_FAIL);
    });
    EXPECT_EQ(Logged(), (std::vector<std::string>{"[MeshdropLib] Proxy Unusable : socks5://127.0.0.1:1080"}));
}
