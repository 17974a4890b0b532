#pragma once

#include "mqtturl.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct mosquitto;

// The MQTT side of tolvane-cli publish, on libmosquitto: a connection that
// is kept up (retried with back-off, each outage said once on standard
// error) and a bounded queue in memory. Publish never waits for the broker:
// it queues and returns; the connection's own thread hands the queue to the
// library as the broker takes it (a window of messages at a time, so that the
// library never holds more than that). The session is kept by the broker
// (clean session off, a stable client id), and the library keeps what it has
// sent until the broker acknowledges it: after a reconnect it sends that
// again, so a message lost in a broker crash before its acknowledgement
// still arrives (at least once, for QoS 1).
namespace cli {

struct MqttSettings {
    BrokerAddress broker;
    std::string url; // as given, for the messages
    QByteArray clientId;
    int qos = 1;
    std::optional<std::string> username;
    std::optional<std::string> password;
    QString cafile, cert, key;
    std::size_t queueLimit = 100000;
    QByteArray statusTopic;
};

class MqttPublisher {
public:
    explicit MqttPublisher(MqttSettings settings);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Sets the client up and starts its thread; false, with the reason in
    // error(), when the settings cannot be used (a TLS file that cannot be
    // read, ...). A broker that cannot be reached is no failure: it is
    // retried.
    bool Start();
    QString error() const { return error_; }

    // Queues one message; when the queue is full it is dropped and counted.
    void Publish(QByteArray topic, QByteArray payload, bool retain);

    // Connects anew at once (a reload, SIGHUP), with password where one is
    // given (the password file read again). What is queued or with the library
    // stays and goes out after the new connection.
    void Reconnect(std::optional<std::string> password);

    // The clean stop: "offline" to the status topic (retained), a wait of at
    // most waitMs for what is queued to be acknowledged, then a disconnect
    // (so that the broker does not send the will). Says on standard error
    // what was dropped or is left undelivered.
    void Stop(int waitMs);

private:
    struct Pending {
        QByteArray topic;
        QByteArray payload;
        bool retain;
        bool status; // the status topic's "online" or "offline"
    };
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    void Run();
    void Pump(std::unique_lock<std::mutex>& lock);
    void Outage(const std::string& reason);
    void Say(const std::string& text) const;

    MqttSettings settings_;
    mosquitto* mosq_ = nullptr;
    QString error_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> queue_;              // not yet handed to the library
    std::size_t inLibrary_ = 0;              // handed over, not yet acknowledged
    bool connected_ = false;                 // the broker has accepted the connection
    bool inOutage_ = false;                  // an outage has been said, not yet its end
    bool dropping_ = false;                  // the queue is full: said once
    bool stopping_ = false;                  // Stop: the thread ends
    bool disconnectSent_ = false;            // the clean end has been asked of the library
    bool reconnecting_ = false;              // Reconnect: the next attempt without a wait
    std::optional<std::string> newPassword_; // Reconnect's, for the next attempt
    int statusMid_ = -1;                     // the status message with the library
    double retrySeconds_ = 0.5;              // the wait before the next attempt
    long long dropped_ = 0;
    std::string refusal_; // the broker's reason for refusing a connection
};

} // namespace cli
