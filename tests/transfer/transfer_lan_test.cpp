// Two controllers over real LAN links on 127.0.0.1: a file travels on the
// file side link, with TLS, the link's own rate limit and both models' disks.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessam
