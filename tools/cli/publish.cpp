// tolvane-cli publish: what listen would show, each message to an MQTT broker
// as listen's JSON line, on topics made from the message.
#include "commands.h"
#include "lines.h"
#include "mqtt.h"
#include "signals.h"
#include "topics.h"

#include "receive/station.h"
#include "uecs/decode.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>

namespace cli {
namespace {

// How long a stop waits for the broker to take what is queued.
constexpr int kStopWaitMs = 2000;

// The password: the file's first line, without its line break.
bool ReadPassword(const QString& file, std::string& password) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        ReportError(
            QStringLiteral("--password-file %1: %2").arg(file, f.errorString()).toLocal8Bit());
        return false;
    }
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    password = line.toStdString();
    return true;
}

} // namespace

int RunPublish(const PublishOptions& o) {
    MqttSettings settings;
    settings.broker = o.address;
    settings.url = o.broker;
    settings.clientId =
        o.clientId.isEmpty() ? DefaultClientId(QSysInfo::machineHostName().toUtf8()) : o.clientId;
    settings.qos = o.qos;
    settings.username = o.username;
    if (!o.passwordFile.isEmpty()) {
        settings.password.emplace();
        if (!ReadPassword(o.passwordFile, *settings.password))
            return 1;
    }
    settings.cafile = o.cafile;
    settings.cert = o.cert;
    settings.key = o.key;
    settings.queueLimit = static_cast<std::size_t>(o.queue);
    settings.statusTopic = StatusTopic(o.topic, settings.clientId);

    ExitOnce finish;
    const int& status = finish.status;
    long long messages = 0;
    MqttPublisher publisher(std::move(settings));
    receive::Station station;
    station.Ports = o.receive.ports;
    station.filters = FiltersOf(o.receive);
    station.OnShown = [&](const receive::Shown& s) {
        if (status >= 0)
            return;
        const QJsonValue decoded = uecs::DecodeUecs(s.received);
        QByteArray line =
            DecodedJsonLine(QDateTime::currentDateTime(), s.sender, s.port, decoded, s.text);
        line.chop(1); // the LF
        for (Topic& t : TopicsOf(o.topic, s.sender, decoded))
            publisher.Publish(std::move(t.name), line, t.retain);
        if (o.receive.count && ++messages >= *o.receive.count)
            finish(0);
    };
    // SIGHUP (a reload) connects anew, the password file read again;
    // SIGTERM ends with 0, SIGINT with 130.
    ProgramSignals programSignals(
        [&] {
            std::optional<std::string> password;
            if (!o.passwordFile.isEmpty() && !ReadPassword(o.passwordFile, password.emplace()))
                password.reset(); // said; the password it has stays
            publisher.Reconnect(std::move(password));
        },
        [&](int s) { finish(s); });
    if (!OpenStation(station))
        return 1;
    if (!publisher.Start()) {
        ReportError(publisher.error().toLocal8Bit());
        return 1;
    }
    QTimer end;
    if (o.receive.seconds) {
        end.setSingleShot(true);
        end.setTimerType(Qt::PreciseTimer);
        QObject::connect(&end, &QTimer::timeout, &end, [&] { finish(0); });
        end.start(static_cast<int>(std::min(*o.receive.seconds * 1000, 2.0e9)));
    }
    const int rc = QCoreApplication::exec();
    station.Close();
    ReportCounts(station, 0, 0, false);
    publisher.Stop(kStopWaitMs);
    return status >= 0 ? status : rc;
}

} // namespace cli
