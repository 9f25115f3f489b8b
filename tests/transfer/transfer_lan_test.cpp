// Two controllers over real LAN links on 127.0.0.1: a file travels on the
// file side link, with TLS, the link's own rate limit and both models' disks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "lan_session.h"
#include "transfer/transfer_texts.h"
#include "transfer_test_support.h"

namespace tessam {
namespace {

class TransferOverLan : public test::LanSession {
protected:
    void SetUp() override { connect(); }

    test::TempFolder folder;
};

TEST_F(TransferOverLan, AFileGoesFromHostToGuestAndBack) {
    const auto content = test::randomBytes(5'000'000);
    test::writeFile(folder / "informe.pdf", content);
    auto& sender = *h().files();
    auto& receiver = *g().files();

    sender.sendFile(folder / "informe.pdf");
    ASSERT_TRUE(waitFor([&] { return receiver.hasIncoming(); }));
    EXPECT_EQ(receiver.incomingName().toStdString(), "informe.pdf");
    EXPECT_EQ(receiver.incomingSize(), 5'000'000);
    ::mkdir((folder / "recibidos").c_str(), 0700);
    receiver.acceptChosen(folder / "recibidos/copia.pdf");
    ASSERT_TRUE(waitFor([&] { return sender.completed() && receiver.completed(); }))
        << sender.message().toStdString() << " / " << receiver.message().toStdString();
    EXPECT_EQ(sender.message().toStdString(), TransferTexts::delivered);
    EXPECT_EQ(receiver.message().toStdString(), std::string(TransferTexts::savedIn) + "recibidos");
    EXPECT_EQ(test::readFile(folder / "recibidos/copia.pdf"), content);

    // And the other way, while the session stays up.
    receiver.sendFile(folder / "recibidos/copia.pdf");
    ASSERT_TRUE(waitFor([&] { return sender.hasIncoming(); }));
    sender.acceptChosen(folder / "vuelta.pdf");
    ASSERT_TRUE(waitFor([&] { return sender.completed() && receiver.completed() && !sender.busy(); }));
    EXPECT_EQ(test::readFile(folder / "vuelta.pdf"), content);
    EXPECT_TRUE(h().connected());
}

TEST_F(TransferOverLan, TheSessionEndingMidwayLeavesNoPartialFile) {
    test::writeFile(folder / "grande.bin", test::randomBytes(20'000'000));
    ::mkdir((folder / "recibidos").c_str(), 0700);
    h().files()->sendFile(folder / "grande.bin");
    ASSERT_TRUE(waitFor([&] { return g().files()->hasIncoming(); }));
    g().files()->acceptChosen(folder / "recibidos/grande.bin");
    ASSERT_TRUE(waitFor([&] { return g().files()->fraction() > 0.1; }));
    g().disconnect(QStringLiteral("Sesión detenida."));
    ASSERT_TRUE(waitFor([&] {
        return !h().connected() && !g().connected() && !h().files()->busy() && !g().files()->busy() &&
               test::TempFolder::namesIn(folder / "recibidos").empty();
    })) << h().files()->message().toStdString() << " / " << g().files()->message().toStdString();
    EXPECT_FALSE(g().files()->completed());
}

// Names as people write them, each received under the very same bytes in
// both directions. Long names outgrow the string's inline buffer, so they
// show any offer read after the model has let go of it.
class RealNamesOverLan : public TransferOverLan, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        // The download folder is read from the user's XDG folders each time.
        ::mkdir((folder / "config").c_str(), 0700);
        ::mkdir((folder / "descargas").c_str(), 0700);
        std::ofstream(folder / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder / "descargas" << "\"\n";
        const char* old = ::getenv("XDG_CONFIG_HOME");
        if (old) oldConfig_ = old;
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        TransferOverLan::SetUp();
    }
    void TearDown() override {
        if (oldConfig_) {
            ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Offers `path` from `from`; `to` takes it into its download folder.
    void sendToDownloads(Tessam& from, Tessam& to, const std::string& path, const std::string& name) {
        from.files()->sendFile(path);
        ASSERT_TRUE(waitFor([&] { return to.files()->hasIncoming(); }));
        EXPECT_EQ(to.files()->incomingName().toStdString(), name);
        to.files()->acceptDownloads();
        ASSERT_TRUE(waitFor([&] { return from.files()->completed() && to.files()->completed(); }))
            << from.files()->message().toStdString() << " / " << to.files()->message().toStdString();
        EXPECT_EQ(to.files()->title().toStdString(), name);
        EXPECT_EQ(to.files()->savedPath().toStdString(), folder / "descargas/" + name);
    }

    std::optional<std::string> oldConfig_;
};

std::string longName() {
    std::string name;
    while (name.size() < 196) name += "informe-anual ";
    name.resize(196);
    return name + ".pdf";
}

TEST_P(RealNamesOverLan, AFileArrivesUnderItsOwnNameBothWays) {
    const std::string name = GetParam()[0] ? GetParam() : longName();
    const auto content = test::randomBytes(300'000);
    ::mkdir((folder / "salida").c_str(), 0700);
    test::writeFile(folder / "salida/" + name, content);

    sendToDownloads(h(), g(), folder / "salida/" + name, name);
    EXPECT_EQ(test::readFile(folder / "descargas/" + name), content);

    // The guest's copy goes back, into a download folder emptied again.
    ::mkdir((folder / "vuelta").c_str(), 0700);
    ASSERT_EQ(::rename((folder / "descargas/" + name).c_str(), (folder / "vuelta/" + name).c_str()), 0);
    sendToDownloads(g(), h(), folder / "vuelta/" + name, name);
    EXPECT_EQ(test::readFile(folder / "descargas/" + name), content);
    EXPECT_EQ(test::TempFolder::namesIn(folder / "descargas"), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Names, RealNamesOverLan,
                         ::testing::Values("", "host-to-guest.bin", "Presentación del año — versión final.pdf",
                                           "会议记录 二〇二六年 第三季度.txt", "🎉 fiesta de cumpleaños 🎂.tar.gz",
                                           "copia de seguridad.2026.12.17.zip"));

}  // namespace
}  // namespace tessam
