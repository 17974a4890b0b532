// The machine's own addresses as the host entry lists them, from the real
// resolver (run through tests/app/hostorder.sh, which gives the machine a
// name and a hosts file of its own).
#include "app/form1.h"
#include "app/localaddresses.h"
#include "net/resolve.h"
#include "ui/linememo.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

TEST(OwnAddresses, InTheOrderOfTheHostEntry) {
    if (qEnvironmentVariableIsEmpty("TOLVANE_HOSTS_ORDER"))
        GTEST_SKIP() << "run through tests/app/hostorder.sh";
    const auto own = app::OwnAddresses(app::SystemAddressSource());
    ASSERT_TRUE(own.has_value());
    QList<QByteArray> texts;
    for (std::uint32_t a : *own)
        texts << net::AddressText(a);
    EXPECT_EQ(texts, (QList<QByteArray>{"10.250.9.1", "169.254.9.2", "10.250.9.3"}));

    // The window lists them so and names the first in its message.
    TForm1 form;
    form.show();
    ASSERT_EQ(form.MemoLog->LineCount(), 3);
    EXPECT_EQ(form.MemoLog->LineText(0), QStringLiteral("自分のIPアドレス:10.250.9.1"));
    EXPECT_EQ(form.MemoLog->LineText(1), QStringLiteral("自分のIPアドレス:169.254.9.2"));
    EXPECT_TRUE(form.EditSend->text().contains(QStringLiteral("<IP>10.250.9.1</IP>")));
}

} // namespace
