#include "mqtt.h"

#include "commands.h"

#include <mosquitto.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <signal.h>

namespace cli {
namespace {

// At most this many messages are with the library at a time (sent, not yet
// acknowledged); the rest wait in the queue. It bounds the library's memory,
// keeps each hand-over short, and is what is sent again after a reconnect.
constexpr std::size_t kWindow = 1000;
constexpr int kKeepAliveSeconds = 30;
constexpr double kFirstRetrySeconds = 0.5;
constexpr double kLastRetrySeconds = 30;

// The errors of mosquitto_publish that leave nothing with the library (the
// message itself is wrong); after any other a QoS 1 or 2 message is queued
// there even when it could not be sent at once.
bool Refused(int rc) {
    switch (rc) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_QOS_NOT_SUPPORTED: return true;
    default: return false;
    }
}

void LibraryInit() {
    static const int once = mosquitto_lib_init();
    (void)once;
}

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings) : settings_(std::move(settings)) {}

MqttPublisher::~MqttPublisher() {
    if (thread_.joinable())
        Stop(0);
    if (mosq_)
        mosquitto_destroy(mosq_);
}

bool MqttPublisher::Start() {
    LibraryInit();
    // The TLS files are read by the library only when it connects; a file
    // that cannot be read is said now, by name.
    for (const auto& [option, file] : {std::pair{"--cafile", settings_.cafile},
                                       {"--cert", settings_.cert},
                                       {"--key", settings_.key}}) {
        QFile f(file);
        if (!file.isEmpty() && !f.open(QIODevice::ReadOnly)) {
            error_ =
                QStringLiteral("%1 %2: %3").arg(QLatin1StringView(option), file, f.errorString());
            return false;
        }
    }
    mosq_ = mosquitto_new(settings_.clientId.constData(), false, this);
    if (!mosq_) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_threaded_set(mosq_, true);
    mosquitto_max_inflight_messages_set(mosq_, kWindow);
    mosquitto_connect_callback_set(mosq_, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttPublisher::OnPublish);
    int rc = mosquitto_will_set(mosq_, settings_.statusTopic.constData(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && settings_.username)
        rc = mosquitto_username_pw_set(mosq_, settings_.username->c_str(),
                                       settings_.password ? settings_.password->c_str() : nullptr);
    if (rc == MOSQ_ERR_SUCCESS && settings_.broker.tls) {
        const QByteArray cafile = settings_.cafile.toLocal8Bit();
        const QByteArray cert = settings_.cert.toLocal8Bit();
        const QByteArray key = settings_.key.toLocal8Bit();
        rc = mosquitto_tls_set(mosq_, cafile.isEmpty() ? nullptr : cafile.constData(),
                               cafile.isEmpty() ? "/etc/ssl/certs" : nullptr,
                               cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error_ = QString::fromLocal8Bit(mosquitto_strerror(rc));
        return false;
    }
    thread_ = std::thread(&MqttPublisher::Run, this);
    return true;
}

void MqttPublisher::Publish(QByteArray topic, QByteArray payload, bool retain) {
    std::unique_lock lock(mutex_);
    if (queue_.size() + inLibrary_ >= settings_.queueLimit) {
        ++dropped_;
        if (!dropping_) {
            dropping_ = true;
            Say("queue full (" + std::to_string(settings_.queueLimit) +
                " messages): dropping new messages until there is room");
        }
        return;
    }
    dropping_ = false;
    queue_.push_back({std::move(topic), std::move(payload), retain, false});
    Pump(lock);
}

void MqttPublisher::Pump(std::unique_lock<std::mutex>&) {
    while (connected_ && !queue_.empty() && (inLibrary_ < kWindow || queue_.front().status)) {
        const Pending& p = queue_.front();
        const int qos = p.status ? 1 : settings_.qos;
        int mid = 0;
        const int rc =
            mosquitto_publish(mosq_, &mid, p.topic.constData(), static_cast<int>(p.payload.size()),
                              p.payload.constData(), qos, p.retain);
        if (rc != MOSQ_ERR_SUCCESS && qos == 0 && !Refused(rc))
            return; // the connection has gone; the message waits for the next
        if (rc != MOSQ_ERR_SUCCESS && Refused(rc)) {
            Say(std::string("a message to ") + p.topic.constData() +
                " refused: " + mosquitto_strerror(rc));
            ++dropped_;
        } else if (p.status) {
            statusMid_ = mid;
        } else {
            ++inLibrary_;
        }
        queue_.pop_front();
    }
}

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    std::unique_lock lock(p->mutex_);
    if (rc != 0) {
        p->refusal_ = mosquitto_connack_string(rc);
        return;
    }
    p->connected_ = true;
    p->retrySeconds_ = kFirstRetrySeconds;
    // A reload asked for while this connection was being made: it is the
    // new one.
    p->reconnecting_ = false;
    if (p->inOutage_) {
        p->inOutage_ = false;
        p->Say("connected again");
    }
    // Before what waits: a subscriber sees the program online first.
    p->queue_.push_front({p->settings_.statusTopic,
                          p->stopping_ ? QByteArray("offline") : QByteArray("online"), true, true});
    p->Pump(lock);
    p->changed_.notify_all();
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
    auto* p = static_cast<MqttPublisher*>(self);
    std::unique_lock lock(p->mutex_);
    p->connected_ = false;
    // QoS 0 messages are not kept by the library: what it had is gone.
    if (p->settings_.qos == 0)
        p->inLibrary_ = 0;
    p->statusMid_ = -1;
    p->changed_.notify_all();
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
    auto* p = static_cast<MqttPublisher*>(self);
    std::unique_lock lock(p->mutex_);
    if (mid == p->statusMid_) {
        p->statusMid_ = -1;
    } else if (p->inLibrary_ > 0) {
        --p->inLibrary_;
    }
    p->Pump(lock);
    p->changed_.notify_all();
}

void MqttPublisher::Outage(const std::string& reason) {
    if (inOutage_)
        return;
    inOutage_ = true;
    Say(reason + "; retrying");
}

void MqttPublisher::Say(const std::string& text) const {
    cli::Say("broker " + QByteArray::fromStdString(settings_.url) + ": " +
             QByteArray::fromStdString(text));
}

void MqttPublisher::Run() {
    // The program's signals go to its main thread, whose handlers and event
    // loop take them; this thread's calls are never interrupted by them.
    sigset_t programSignals;
    sigemptyset(&programSignals);
    for (const int signo : {SIGHUP, SIGINT, SIGTERM})
        sigaddset(&programSignals, signo);
    pthread_sigmask(SIG_BLOCK, &programSignals, nullptr);
    bool first = true;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            if (newPassword_) {
                settings_.password = std::move(newPassword_);
                newPassword_.reset();
                mosquitto_username_pw_set(mosq_, settings_.username->c_str(),
                                          settings_.password->c_str());
            }
        }
        int rc = first ? mosquitto_connect_async(mosq_, settings_.broker.host.c_str(),
                                                 settings_.broker.port, kKeepAliveSeconds)
                       : mosquitto_reconnect_async(mosq_);
        std::string reason = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        // The first call keeps the host and port for the later ones, even
        // when it cannot connect.
        if (rc != MOSQ_ERR_INVAL && rc != MOSQ_ERR_NOMEM)
            first = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            // Served until it fails or the stop has sent its disconnect. A
            // publish or the disconnect wakes the library's wait at once; its
            // bound only limits how late a stop is seen while a connection
            // is still being made (and idle, one wake a second).
            while ((rc = mosquitto_loop(mosq_, 1000, 1)) == MOSQ_ERR_SUCCESS) {
                std::unique_lock lock(mutex_);
                if (!stopping_)
                    continue;
                if (!connected_)
                    break; // not yet accepted, or the disconnect is out
                if (!disconnectSent_) {
                    mosquitto_disconnect(mosq_); // accepted only after the stop began
                    disconnectSent_ = true;
                }
            }
            reason = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        }
        std::unique_lock lock(mutex_);
        connected_ = false;
        if (stopping_)
            return;
        if (reconnecting_) {
            // Asked for: no outage, no wait.
            reconnecting_ = false;
            continue;
        }
        if (rc == MOSQ_ERR_CONN_REFUSED && !refusal_.empty())
            reason = refusal_;
        if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
            reason = "the connection was lost";
        Outage(reason);
        changed_.wait_for(lock, std::chrono::duration<double>(retrySeconds_),
                          [this] { return stopping_ || reconnecting_; });
        if (stopping_)
            return;
        if (reconnecting_) {
            reconnecting_ = false;
            continue;
        }
        retrySeconds_ = std::min(retrySeconds_ * 2, kLastRetrySeconds);
    }
}

void MqttPublisher::Reconnect(std::optional<std::string> password) {
    std::unique_lock lock(mutex_);
    if (stopping_ || !mosq_)
        return;
    // The connection thread gives it to the library before it connects: the
    // library reads it there, unlocked.
    if (password && settings_.username)
        newPassword_ = std::move(password);
    reconnecting_ = true;
    retrySeconds_ = kFirstRetrySeconds;
    Say("connecting anew (SIGHUP)");
    // A clean disconnect: the broker keeps the session and sends no will.
    if (connected_)
        mosquitto_disconnect(mosq_);
    changed_.notify_all();
}

void MqttPublisher::Stop(int waitMs) {
    std::unique_lock lock(mutex_);
    if (stopping_)
        return;
    if (connected_) {
        queue_.push_back({settings_.statusTopic, QByteArray("offline"), true, true});
        Pump(lock);
    }
    // A stop while the broker is away waits too: it may come back in time.
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [this] { return queue_.empty() && inLibrary_ == 0 && statusMid_ < 0; });
    stopping_ = true;
    const long long left = static_cast<long long>(queue_.size() + inLibrary_) -
                           std::ranges::count_if(queue_, [](const Pending& p) { return p.status; });
    if (connected_) {
        mosquitto_disconnect(mosq_);
        disconnectSent_ = true;
    }
    changed_.notify_all();
    lock.unlock();
    if (thread_.joinable())
        thread_.join();
    if (dropped_ > 0)
        Say(std::to_string(dropped_) + " messages dropped in all (the queue was full)");
    if (left > 0)
        Say(std::to_string(left) + " messages not acknowledged by the broker at the end");
}

} // namespace cli
