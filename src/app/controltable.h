#pragma once

#include "app/form1.h"
#include "uecs/ports.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <variant>

// The main window's controls as one table: what TForm1 builds its controls
// from, and what the window's tests check the built controls against.
namespace app {

// A control's text when the window is built: the text as it stands, the text
// with "%1" replaced by a port number, or a text made at start.
//
//   TextOf(Caption(u"ログ消去"));             // "ログ消去"
//   TextOf(PortCaption(u"ポート(%1)", 8080)); // "ポート(8080)"
struct InitialText {
    std::u16string_view text;
    std::uint16_t port = 0;
    QString (*make)() = nullptr;
};
constexpr InitialText Caption(std::u16string_view text) {
    return {text};
}
constexpr InitialText PortCaption(std::u16string_view text, std::uint16_t port) {
    return {text, port};
}
constexpr InitialText MadeText(QString (*make)()) {
    return {{}, 0, make};
}
QString TextOf(const InitialText& text);

// The message EditSend holds until the window is first shown.
QString FirstDataMessage();

enum class Initial : std::uint8_t {
    Normal,   // enabled, unchecked; a timer: ticking
    Disabled, // a timer: stopped
    Checked,
};

// The field of TForm1 that holds the control; its type is the control's class.
using ControlField =
    std::variant<QLabel * TForm1::*, ui::LineMemo * TForm1::*, QLineEdit * TForm1::*,
                 QCheckBox * TForm1::*, QRadioButton * TForm1::*, QGroupBox * TForm1::*,
                 QPushButton * TForm1::*, ui::SpinEdit * TForm1::*, QTimer * TForm1::*>;

// The window's client area as a parent.
inline constexpr QGroupBox* TForm1::*kWindow = nullptr;
inline constexpr int kNoTab = -1;

// A control's place: left and top in its parent, width and height (a label's
// width grows to its caption).
struct ControlPlace {
    int left = 0, top = 0, width = 0, height = 0;
};

// A spin edit's MinValue, MaxValue and Value.
struct SpinRange {
    int min = 0, max = 0, value = 0;
};

struct ControlRow {
    std::string_view name; // its objectName
    ControlField field;
    QGroupBox* TForm1::*parent = kWindow; // or the group box it sits in
    ControlPlace geometry{};
    InitialText text{};
    int tab = kNoTab; // counted within the parent
    Initial initial = Initial::Normal;
    SpinRange range{};
    int intervalMs = 0; // timers
};

// In the order the window creates them (which is the order a screen reader
// lists them in).
// clang-format off
inline constexpr ControlRow kControls[] = {
    {"Label1", &TForm1::Label1, kWindow, {8, 112, 36, 12}, Caption(u"受信文")},
    {"Label2", &TForm1::Label2, kWindow, {8, 376, 36, 12}, Caption(u"送信文")},
    {"Label4", &TForm1::Label4, kWindow, {688, 88, 48, 12}, Caption(u"受信速度")},
    {"Label5", &TForm1::Label5, kWindow, {704, 104, 6, 12}, Caption(u"0")},
    {"Label6", &TForm1::Label6, kWindow, {625, 61, 81, 12}, Caption(u"ログの最大行数")},
    {"MemoLog", &TForm1::MemoLog, kWindow, {464, 416, 321, 193}, {}, 0},
    {"MemoRecv", &TForm1::MemoRecv, kWindow, {8, 128, 777, 241}, {}, 1},
    {"EditFilterIP", &TForm1::EditFilterIP, kWindow, {152, 8, 121, 20}, Caption(u"192.168.1.7"), 2},
    {"CheckBoxFilterEnabled", &TForm1::CheckBoxFilterEnabled, kWindow, {24, 8, 105, 17}, Caption(u"指定IPのみ受信"), 3},
    {"ButtonSend", &TForm1::ButtonSend, kWindow, {352, 432, 105, 25}, Caption(u"１回送信"), 4},
    {"ButtonAutoSend", &TForm1::ButtonAutoSend, kWindow, {352, 464, 105, 25}, Caption(u"自動送信（1秒間隔）"), 5},
    {"ButtonAutoSendStop", &TForm1::ButtonAutoSendStop, kWindow, {352, 496, 105, 25}, Caption(u"自動送信停止"), 6, Initial::Disabled},
    {"GroupBox1", &TForm1::GroupBox1, kWindow, {8, 424, 169, 89}, Caption(u"送信先"), 7},
    {"RadioButtonSendTgt", &TForm1::RadioButtonSendTgt, &TForm1::GroupBox1, {8, 16, 65, 17}, Caption(u"IP指定"), 0},
    {"RadioButtonSendBcast", &TForm1::RadioButtonSendBcast, &TForm1::GroupBox1, {8, 56, 113, 17}, Caption(u"ブロードキャスト"), 1, Initial::Checked},
    {"EditSendIP", &TForm1::EditSendIP, &TForm1::GroupBox1, {72, 16, 81, 20}, Caption(u"192.168.1.7"), 2},
    {"CheckBoxRecvLogRefresh", &TForm1::CheckBoxRecvLogRefresh, kWindow, {512, 8, 193, 17}, Caption(u"１文受信ごとにログをリフレッシュ"), 8},
    {"CheckBoxRecvStop1", &TForm1::CheckBoxRecvStop1, kWindow, {288, 8, 185, 17}, PortCaption(u"データポート(%1)受信停止", uecs::kDataPort), 9},
    {"ButtonLogClear", &TForm1::ButtonLogClear, kWindow, {552, 88, 97, 25}, Caption(u"ログ消去"), 10},
    {"EditSend", &TForm1::EditSend, kWindow, {8, 392, 777, 20}, MadeText(&FirstDataMessage), 11},
    {"CheckBoxCCMFilterEnabled", &TForm1::CheckBoxCCMFilterEnabled, kWindow, {24, 64, 121, 17}, Caption(u"指定CCMのみ受信"), 12},
    {"EditCCM", &TForm1::EditCCM, kWindow, {152, 64, 121, 20}, Caption(u"InAirHumid"), 13},
    {"CSpinMaxLog", &TForm1::CSpinMaxLog, kWindow, {712, 56, 57, 21}, {}, 14, Initial::Normal, {0, 1000, 300}},
    {"CheckBoxRecvStop2", &TForm1::CheckBoxRecvStop2, kWindow, {288, 40, 209, 25}, PortCaption(u"問い合わせポート(%1)受信停止", uecs::kRequestPort), 15},
    {"CheckBoxRecvStop3", &TForm1::CheckBoxRecvStop3, kWindow, {288, 80, 217, 17}, PortCaption(u"スキャンポート(%1)受信停止", uecs::kScanPort), 16},
    {"CheckIPIgnoreEnabled", &TForm1::CheckIPIgnoreEnabled, kWindow, {24, 32, 97, 17}, Caption(u"指定IPを無視"), 17},
    {"CheckBoxCCMIgnoreEnabled", &TForm1::CheckBoxCCMIgnoreEnabled, kWindow, {24, 88, 113, 17}, Caption(u"指定CCMを無視"), 18},
    {"EditIgnoreIP", &TForm1::EditIgnoreIP, kWindow, {152, 32, 121, 20}, Caption(u"192.168.1.7"), 19},
    {"EditIgnoreCCM", &TForm1::EditIgnoreCCM, kWindow, {152, 88, 121, 20}, Caption(u"InAirHumid"), 20},
    {"CheckBoxWriteLog", &TForm1::CheckBoxWriteLog, kWindow, {512, 32, 137, 17}, Caption(u"ログのファイル出力"), 21},
    {"GroupBox2", &TForm1::GroupBox2, kWindow, {184, 424, 161, 89}, Caption(u"送信ポート"), 22},
    {"RadioSendDataPort", &TForm1::RadioSendDataPort, &TForm1::GroupBox2, {8, 16, 145, 17}, PortCaption(u"データポート(%1)", uecs::kDataPort), 0, Initial::Checked},
    {"RadioSendReqPort", &TForm1::RadioSendReqPort, &TForm1::GroupBox2, {8, 40, 145, 17}, PortCaption(u"問い合わせポート(%1)", uecs::kRequestPort), 1},
    {"RadioSendScanPort", &TForm1::RadioSendScanPort, &TForm1::GroupBox2, {8, 64, 145, 17}, PortCaption(u"スキャンポート(%1)", uecs::kScanPort), 2},
    {"GroupBox3", &TForm1::GroupBox3, kWindow, {8, 528, 393, 81}, Caption(u"スキャンコマンド送信"), 23},
    {"Label3", &TForm1::Label3, &TForm1::GroupBox3, {256, 55, 49, 12}, Caption(u"探索CCM")},
    {"Label7", &TForm1::Label7, &TForm1::GroupBox3, {134, 54, 58, 12}, Caption(u"要求ページ")},
    {"ButtonNodeScan", &TForm1::ButtonNodeScan, &TForm1::GroupBox3, {8, 16, 105, 25}, Caption(u"ノードスキャン"), 0},
    {"ButtonCCMScan", &TForm1::ButtonCCMScan, &TForm1::GroupBox3, {128, 16, 113, 25}, Caption(u"CCMスキャン"), 1},
    {"ButtonSrchCCM", &TForm1::ButtonSrchCCM, &TForm1::GroupBox3, {256, 16, 129, 25}, Caption(u"CCM提供者サーチ"), 2},
    {"EditSrchCCM", &TForm1::EditSrchCCM, &TForm1::GroupBox3, {311, 50, 73, 20}, Caption(u"Time"), 3},
    {"CSpinScanPage", &TForm1::CSpinScanPage, &TForm1::GroupBox3, {200, 48, 41, 21}, {}, 4, Initial::Normal, {0, 99, 1}},
    {"TimerAutoSend", &TForm1::TimerAutoSend, kWindow, {}, {}, kNoTab, Initial::Disabled, {}, 1000},
    {"Timer1", &TForm1::Timer1, kWindow, {}, {}, kNoTab, Initial::Normal, {}, 1000},
};
// clang-format on

// The object in the row's field of form.
inline QObject* ControlOf(const TForm1& form, const ControlRow& row) {
    return std::visit([&](auto field) -> QObject* { return form.*field; }, row.field);
}

// Makes every control of the table on form (widgets in client or their group
// box, timers on form itself) and stores each in its field.
void BuildControls(TForm1& form, QWidget* client);

// The focus chain of the table's tab orders: the window's controls by their
// tab order, a group's own controls by theirs in the group's place.
QList<QWidget*> TabChain(const TForm1& form);

} // namespace app
