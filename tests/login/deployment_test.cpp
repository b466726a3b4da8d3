/*
 * Checks that loadDeployment reads tarvoip.ini from the folder it is given and otherwise falls
 * back to a default API base and dialler library. The defaults apply when the file is absent,
 * empty, unparseable or holds rejected values. Each case writes its text through utf8ToGbk into a
 * fresh TempFolder, then compares apiBase() and diallerLibrary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../nodes/node_fixtures.h"
#include "app/deployment.h"
#include "platform/files.h"
#include "support/text_codec.h"

using namespace tarvo;
using namespace tarvo::testing;

TEST(Deployment, FileNextToTheProgramWithDefaults) {
    struct Case {
        const char* what;
        std::string file;  // "<absent>": no file
        std::string apiBase;
        std::string library;
    };
    // What the cases expect: section and key names match regardless of case, and spaces around "="
    // are dropped, so "[SERVICE]" with "Port = 9000" gives port 9000. An IPv6 host is bracketed in
    // apiBase. A host holding "/" or "?", port 70000 or "80abc", and a library path with ".." each
    // leave their default.
    const std::vector<Case> cases = {
        {"absent", "<absent>", "http://127.0.0.1:18080", "libtarvo-dialler-sim.so"},
        {"empty", "", "http://127.0.0.1:18080", "libtarvo-dialler-sim.so"},
        {"all set",
         "[service]\r\nhost=api.example\r\nport=8081\r\n[dialler]\r\nlibrary=libtarvo-dialler-nm."
         "so\r\n",
         "http://api.example:8081", "libtarvo-dialler-nm.so"},
        {"only the port", "[SERVICE]\nPort = 9000\n", "http://127.0.0.1:9000",
         "libtarvo-dialler-sim.so"},
        {"IPv6 host", "[service]\nhost=::1\nport=1\n", "http://[::1]:1", "libtarvo-dialler-sim.so"},
        {"bad values keep the defaults",
         "[service]\nhost=evil/path?x\nport=70000\n[dialler]\nlibrary=../../tmp/x.so\n",
         "http://127.0.0.1:18080", "libtarvo-dialler-sim.so"},
        {"port not a number", "[service]\nport=80abc\n", "http://127.0.0.1:18080",
         "libtarvo-dialler-sim.so"},
        {"garbage", "\x01\x02\xff[[[\n==\n", "http://127.0.0.1:18080", "libtarvo-dialler-sim.so"},
    };
    for (const auto& c : cases) {
        // A new folder for every case, so a file written by one case never reaches the next.
        TempFolder folder;
        // "<absent>" skips writing altogether, while an empty string still writes a zero-length
        // file; the two are separate cases.
        if (std::string(c.file) != "<absent>") {
            ASSERT_TRUE(platform::writeWholeFileAtomic(folder.path() + "/tarvoip.ini",
                                                       text::utf8ToGbk(c.file)));
        }
        Deployment d = loadDeployment(folder.path() + "/");
        EXPECT_EQ(d.apiBase(), c.apiBase) << c.what;
        EXPECT_EQ(d.diallerLibrary, c.library) << c.what;
    }
}
