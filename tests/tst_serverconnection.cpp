// Connection strings and URIs as libpq reads them, taken apart for the driver; what is shown and kept never holds
// the password.

#include "base/Error.h"
#include "db/LedgerLocation.h"
#include "db/server/ServerConnection.h"
#include "tests/TestUtil.h"

#include <QFileInfo>

class TestServerConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void partsReachTheDriver()
    {
        const ServerParams uri = parseServerConnection(QStringLiteral(
            "postgresql://kivaro:s%3Bcr'et@shop-server:6543/ledger?sslmode=require&application_name=a%20b"));
        QCOMPARE(uri.host, QStringLiteral("shop-server"));
        QCOMPARE(uri.port, 6543);
        QCOMPARE(uri.databaseName, QStringLiteral("ledger"));
        QCOMPARE(uri.userName, QStringLiteral("kivaro"));
        // The password goes in its own field, which the driver quotes itself, so a semicolon in it is harmless.
        QCOMPARE(uri.password, QStringLiteral("s;cr'et"));
        QCOMPARE(uri.options, QStringLiteral("application_name='a b';sslmode='require'"));

        const ServerParams keys = parseServerConnection(QStringLiteral("service=shop options='-c search_path=kv'"));
        QVERIFY(keys.host.isEmpty() && keys.databaseName.isEmpty() && keys.port == -1);
        QCOMPARE(keys.options, QStringLiteral("service='shop';options='-c search_path=kv'"));
    }

    void unreadableOrUnsafeTextsAreRefusedWithoutThePassword()
    {
        for (const QString& text : { QStringLiteral("host=x password=topsecret nonsense"),
                 QStringLiteral("postgresql://u:topsecret@h/d?nosuchoption=1"),
                 QStringLiteral("host=x password=topsecret application_name='a;b'"),
                 QStringLiteral("postgresql://u@h/d?%70assword=topsecret&bogus=1"),
                 QStringLiteral("host=x pass\\word=topsecret y"), QStringLiteral("host=x topsecret") }) {
            try {
                parseServerConnection(text);
                QFAIL(qPrintable(text));
            } catch (const KivaroError& error) {
                QVERIFY2(!error.text().contains(QStringLiteral("topsecret")), qPrintable(error.text()));
            }
        }
    }

    void shownAndKeptFormsHoldNoPassword()
    {
        const QString uri = QStringLiteral("postgresql://kivaro:topsecret@shop-server/ledger?sslmode=require");
        QCOMPARE(serverDisplayName(uri), QStringLiteral("shop-server/ledger"));
        QCOMPARE(serverDisplayName(QStringLiteral("service=shop")), QStringLiteral("service=shop"));
        QCOMPARE(serverDisplayName(QStringLiteral("host=/run/postgresql dbname=ledger")),
            QStringLiteral("localhost/ledger"));
        QCOMPARE(serverDisplayName(QStringLiteral("host=db port=6543")), QStringLiteral("db:6543"));
        QCOMPARE(serverDisplayName(QStringLiteral("postgresql://[::1]:5440/h3")), QStringLiteral("[::1]:5440/h3"));

        const QString kept = connectionWithoutPassword(uri);
        QVERIFY(!kept.contains(QStringLiteral("topsecret")));
        const ServerParams again = parseServerConnection(kept);
        QCOMPARE(again.host, QStringLiteral("shop-server"));
        QCOMPARE(again.userName, QStringLiteral("kivaro"));
        QVERIFY(again.password.isEmpty());
        QCOMPARE(connectionWithoutPassword(QStringLiteral("service=shop")), QStringLiteral("service=shop"));
        // What is kept and shown is the text as typed, only the password taken out; a text whose rest would read
        // differently is written out option by option.
        const QList<std::pair<QString, QString>> typed {
            { uri, QStringLiteral("postgresql://kivaro@shop-server/ledger?sslmode=require") },
            { QStringLiteral("postgres://u@h:6543/d?password=topsecret&sslmode=require"),
                QStringLiteral("postgres://u@h:6543/d?sslmode=require") },
            { QStringLiteral("postgresql://u@h/d?connect_timeout=5&password=topsecret"),
                QStringLiteral("postgresql://u@h/d?connect_timeout=5") },
            { QStringLiteral("host=db  password = 'top secret\\' x' dbname=ledger"),
                QStringLiteral("host=db dbname=ledger") },
            { QStringLiteral("password=topsecret host=db"), QStringLiteral("host=db") },
            { QStringLiteral("host=db dbname='a  b' password=topsecret"), QStringLiteral("dbname='a  b' host='db'") },
        };
        for (const auto& [text, shown] : typed)
            QCOMPARE(connectionWithoutPassword(text), shown);

        // A port is read as typed: never a default in place of a wrong one.
        QCOMPARE(parseServerConnection(QStringLiteral("host=db port=6543")).port, 6543);
        for (const QString& port : { QStringLiteral("5432x"), QStringLiteral("0"), QStringLiteral("99999") }) {
            try {
                parseServerConnection(QStringLiteral("host=db port=") + port);
                QFAIL(qPrintable(port));
            } catch (const KivaroError& error) {
                QVERIFY2(error.text().contains(QStringLiteral("端口“%1”").arg(port)), qPrintable(error.text()));
            }
        }

        TestDataHome home;
        saveServerChoice(uri);
        QCOMPARE(savedServer(), kept);
        QCOMPARE(currentLedger(), LedgerLocation::server(kept));
        saveServerChoice(std::nullopt);
        QCOMPARE(savedServer(), std::nullopt);
        QCOMPARE(currentLedger(), LedgerLocation::file(home.dataDir()));
    }

    // Why a connection failed is read from its SQLSTATE whatever language the server speaks.
    void failedConnectionsAreToldByTheirState()
    {
        const std::pair<const char*, QByteArray> messages[] = {
            { "connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  28P01: password authentication "
              "failed for user \"甲\"\nLOCATION:  auth_failed, auth.c:323\n",
                "28P01" },
            { "致命错误:  28000: 没有用于主机 \"10.0.0.9\", 用户 \"甲\", 数据库 \"shop\" 的 pg_hba.conf 记录\n",
                "28000" },
            { "ВАЖНО:  42501: нет прав для подключения к базе \"shop\"\n", "42501" },
            { "connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: No such file or directory\n",
                "" },
        };
        for (const auto& [message, state] : messages)
            QCOMPARE(connectionFailureState(message), state);
    }

    void argumentsNameAFileOrAServer()
    {
        QVERIFY(ledgerFromArgument(QStringLiteral("postgresql:///ledger")).isServer());
        QVERIFY(ledgerFromArgument(QStringLiteral("dbname=ledger host=x")).isServer());
        const LedgerLocation file = ledgerFromArgument(QStringLiteral("/tmp/some where/ledger=old.sjk"));
        QVERIFY(!file.isServer());
        // On Windows the path is on the current drive.
        const QString folder = QFileInfo(QStringLiteral("/tmp/some where")).absoluteFilePath();
        QCOMPARE(file.databasePath(), folder + QStringLiteral("/ledger=old.sjk"));
        QCOMPARE(file.dataDir(), folder);
    }
};

KIVARO_TEST_MAIN(TestServerConnection)
#include "tst_serverconnection.moc"
