#!/usr/bin/python3
# Reads the window's accessibility tree as a screen reader does (AT-SPI on
# the session's accessibility bus) and checks that every control is named by
# the text a person reads on the screen: a button, check box, radio button
# or frame by its caption, an edit, memo or spin edit by the label tied to it
# or by the caption of the check box or radio button it belongs to, and the
# spin edits' arrows by 上 and 下. The controls' internal names are in their
# descriptions, for automation tools, and must be nobody's name.
#   atspi_names.py APPLICATION_NAME
import re
import sys
import time

import pyatspi

# Internal name: (role, the name a person reads (or a pattern of it), the
# label tied to it or None).
EXPECTED = {
    "Label1": ("label", "受信文", None),
    "Label2": ("label", "送信文", None),
    "Label3": ("label", "探索CCM", None),
    "Label4": ("label", "受信速度", None),
    # The rate: "0" at start, then "<n>packet/秒" every second.
    "Label5": ("label", re.compile(r"0|-?[0-9]+packet/秒"), "受信速度"),
    "Label6": ("label", "ログの最大行数", None),
    "Label7": ("label", "要求ページ", None),
    "MemoLog": ("text", "ステータスログ", None),
    "MemoRecv": ("text", "受信文", "受信文"),
    "EditSend": ("text", "送信文", "送信文"),
    "CSpinMaxLog": ("spin button", "ログの最大行数", "ログの最大行数"),
    "EditSrchCCM": ("text", "探索CCM", "探索CCM"),
    "CSpinScanPage": ("spin button", "要求ページ", "要求ページ"),
    "EditFilterIP": ("text", "指定IPのみ受信", None),
    "EditIgnoreIP": ("text", "指定IPを無視", None),
    "EditCCM": ("text", "指定CCMのみ受信", None),
    "EditIgnoreCCM": ("text", "指定CCMを無視", None),
    "EditSendIP": ("text", "IP指定", None),
    "CheckBoxFilterEnabled": ("check box", "指定IPのみ受信", None),
    "CheckIPIgnoreEnabled": ("check box", "指定IPを無視", None),
    "CheckBoxCCMFilterEnabled": ("check box", "指定CCMのみ受信", None),
    "CheckBoxCCMIgnoreEnabled": ("check box", "指定CCMを無視", None),
    "CheckBoxRecvStop1": ("check box", "データポート(16520)受信停止", None),
    "CheckBoxRecvStop2": ("check box", "問い合わせポート(16521)受信停止", None),
    "CheckBoxRecvStop3": ("check box", "スキャンポート(16529)受信停止", None),
    "CheckBoxRecvLogRefresh": ("check box", "１文受信ごとにログをリフレッシュ", None),
    "CheckBoxWriteLog": ("check box", "ログのファイル出力", None),
    "ButtonSend": ("push button", "１回送信", None),
    "ButtonAutoSend": ("push button", "自動送信（1秒間隔）", None),
    "ButtonAutoSendStop": ("push button", "自動送信停止", None),
    "ButtonLogClear": ("push button", "ログ消去", None),
    "ButtonNodeScan": ("push button", "ノードスキャン", None),
    "ButtonCCMScan": ("push button", "CCMスキャン", None),
    "ButtonSrchCCM": ("push button", "CCM提供者サーチ", None),
    "RadioButtonSendTgt": ("radio button", "IP指定", None),
    "RadioButtonSendBcast": ("radio button", "ブロードキャスト", None),
    "RadioSendDataPort": ("radio button", "データポート(16520)", None),
    "RadioSendReqPort": ("radio button", "問い合わせポート(16521)", None),
    "RadioSendScanPort": ("radio button", "スキャンポート(16529)", None),
    "GroupBox1": (None, "送信先", None),
    "GroupBox2": (None, "送信ポート", None),
    "GroupBox3": (None, "スキャンコマンド送信", None),
}


def find_application(name, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def main():
    app = find_application(sys.argv[1], 30)
    if app is None:
        print(f"FAIL: no application {sys.argv[1]!r} on the accessibility bus")
        return 1
    failures = []
    seen = {}
    arrows = []
    for node in walk(app):
        if node.description in EXPECTED:
            seen[node.description] = node
        if node.getRoleName() == "spin button":
            arrows.append(sorted(c.name for c in node if c is not None and c.getRoleName() == "push button"))
            fields = [c for c in node if c is not None and c.getRoleName() == "text"]
            if len(fields) != 1 or fields[0].name != node.name:
                failures.append(f"spin edit {node.name!r}: its text field is named "
                                f"{[f.name for f in fields]}")
        if node.name in EXPECTED:
            failures.append(f"a {node.getRoleName()} is named by the internal name {node.name!r}")
    for internal, (role, name, label) in EXPECTED.items():
        node = seen.get(internal)
        if node is None:
            failures.append(f"{internal}: not in the accessibility tree")
            continue
        got = node.getRoleName()
        if role is not None and got != role:
            failures.append(f"{internal}: role {got!r}, expected {role!r}")
        if (node.name != name) if isinstance(name, str) else not name.fullmatch(node.name):
            failures.append(f"{internal}: named {node.name!r}, expected {name!r}")
        if label is not None and labelled_by(node) != [label]:
            failures.append(f"{internal}: labelled by {labelled_by(node)}, expected [{label!r}]")
        print(f"ok: {internal}: {got} {node.name!r}" + (f", labelled by {label!r}" if label else ""))
    if arrows != [["上", "下"], ["上", "下"]]:
        failures.append(f"the spin edits' arrows are named {arrows}, expected 上 and 下 for each")
    else:
        print("ok: both spin edits' arrows are named 上 and 下")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
