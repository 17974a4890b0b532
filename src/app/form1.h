#pragma once

#include "app/localaddresses.h"
#include "net/endpoint.h"
#include "receive/receivelog.h"
#include "receive/station.h"
#include "uecs/ports.h"

#include <QByteArray>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

namespace ui {
class LineMemo;
class SpinEdit;
} // namespace ui

// The main window. Its controls carry the names operators and tests know them
// by (each control's objectName is its name) and sit at fixed positions inside
// a scrolling client area. Every handler runs on the user-interface thread;
// the buttons' and timers' run through app::GuardedHandler (their error
// dialog opens once they have returned), the window's create, show and close
// through app::Guarded.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The UECS ports of the three endpoints.
    static constexpr int kDataPort = uecs::kDataPort;
    static constexpr int kRequestPort = uecs::kRequestPort;
    static constexpr int kScanPort = uecs::kScanPort;
    static constexpr int kMaxStatusLines = 9;
    static constexpr int kLocalAddressSlots = 64;
    // The client area at start: the controls' right and bottom edges plus the
    // design's margins. Smaller than the controls' area, it scrolls.
    static constexpr int kClientWidth = 793;
    static constexpr int kClientHeight = 617;
    static constexpr int kControlsWidth = 785;
    static constexpr int kControlsHeight = 609;
    static constexpr int kOuterWidth = 799;
    static constexpr int kOuterHeight = 646;

    // Controls, in the order the window creates them (app::kControls).
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    ui::LineMemo* MemoLog;
    ui::LineMemo* MemoRecv;
    QLineEdit* EditFilterIP;
    QCheckBox* CheckBoxFilterEnabled;
    QPushButton* ButtonSend;
    QPushButton* ButtonAutoSend;
    QPushButton* ButtonAutoSendStop;
    QGroupBox* GroupBox1;
    QRadioButton* RadioButtonSendTgt;
    QRadioButton* RadioButtonSendBcast;
    QLineEdit* EditSendIP;
    QCheckBox* CheckBoxRecvLogRefresh;
    QCheckBox* CheckBoxRecvStop1;
    QPushButton* ButtonLogClear;
    QLineEdit* EditSend;
    QCheckBox* CheckBoxCCMFilterEnabled;
    QLineEdit* EditCCM;
    ui::SpinEdit* CSpinMaxLog;
    QCheckBox* CheckBoxRecvStop2;
    QCheckBox* CheckBoxRecvStop3;
    QCheckBox* CheckIPIgnoreEnabled;
    QCheckBox* CheckBoxCCMIgnoreEnabled;
    QLineEdit* EditIgnoreIP;
    QLineEdit* EditIgnoreCCM;
    QCheckBox* CheckBoxWriteLog;
    QGroupBox* GroupBox2;
    QRadioButton* RadioSendDataPort;
    QRadioButton* RadioSendReqPort;
    QRadioButton* RadioSendScanPort;
    QGroupBox* GroupBox3;
    QLabel* Label3;
    QLabel* Label7;
    QPushButton* ButtonNodeScan;
    QPushButton* ButtonCCMScan;
    QPushButton* ButtonSrchCCM;
    QLineEdit* EditSrchCCM;
    ui::SpinEdit* CSpinScanPage;
    QTimer* TimerAutoSend;
    QTimer* Timer1;

    // Own data.
    net::Endpoint* IdUDPServer1 = nullptr;
    net::Endpoint* IdUDPServer2 = nullptr;
    net::Endpoint* IdUDPServer3 = nullptr;
    qint32 PacketCount = 0;
    std::array<QByteArray, kLocalAddressSlots> LocalAddresses;
    qint32 LocalAddressCount = 0;

    // The widget that holds the controls (the "window" parent of the design).
    QWidget* ClientArea() const { return client_; }

    // Window events.
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);

    // Status log and rate meter.
    void AddLog(const QString& message);
    void Timer1Timer(QObject* Sender);

    // Own addresses; the source can be replaced before the window is shown.
    void CollectLocalAddresses();
    void SetAddressSource(app::AddressSource source) { addressSource_ = std::move(source); }

    // Receive pipeline.
    void IdUDPServer1UDPRead(net::Endpoint& Sender, QByteArrayView AData,
                             const net::Binding& ABinding);
    void IdUDPServer2UDPRead(net::Endpoint& Sender, QByteArrayView AData,
                             const net::Binding& ABinding);
    void IdUDPServer3UDPRead(net::Endpoint& Sender, QByteArrayView AData,
                             const net::Binding& ABinding);
    void ButtonLogClearClick(QObject* Sender);

    // Sending.
    void ButtonSendClick(QObject* Sender);
    void TimerAutoSendTimer(QObject* Sender);
    void ButtonAutoSendClick(QObject* Sender);
    void ButtonAutoSendStopClick(QObject* Sender);
    void ButtonNodeScanClick(QObject* Sender);
    void ButtonCCMScanClick(QObject* Sender);
    void ButtonSrchCCMClick(QObject* Sender);

    // Closes every endpoint that is open; runs before the controls go when the
    // program ends without a close of the window.
    void DeactivateEndpoints();

    void setVisible(bool visible) override;

    // Sizes a label to its caption.
    static void FitLabel(QLabel* label);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void SetTabOrder();
    void ConnectHandlers();
    // The receive station: its endpoints, the filters as the controls set
    // them, and each shown datagram into the memo and the log.
    void SetUpStation();
    void UpdateFilters();
    void HandleDatagram(int port, QCheckBox* stop, QByteArrayView data,
                        const net::Binding& binding);
    void ShowDatagram(const receive::Shown& shown);
    // The log records of a slice go out at its end; what a pipe still owes is
    // tried again every kLogRetryMs; the log stops at a record's end when the
    // box is unchecked and when the window closes.
    void FlushReceiveLog();
    void FinishReceiveLog();
    void SetUpReceiveLog();
    int SelectedSendPort() const;
    void SendRequest(const QString& status, const QByteArray& message, int port);
    void TakeFocus(QAbstractButton* button);
    void CenterOnDesktop();
    void FitOuterSize();

    QScrollArea* scroll_;
    QWidget* client_;
    app::AddressSource addressSource_;
    bool shownOnce_ = false;
    QSize centredFor_;
    receive::Station* station_ = nullptr;  // made before the window's endpoints, with it
    receive::ReceiveLogBuffer pendingLog_; // the log records of the running slice
    QTimer* logRetry_ = nullptr;           // runs while a pipe is owed records
    static constexpr int kLogRetryMs = 50;
};

// The program's one main window, set while it exists.
extern TForm1* Form1;
