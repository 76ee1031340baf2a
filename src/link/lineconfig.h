#pragma once
// Line settings as the settings component names them, in the order of their values.
#include <QSerialPort>

enum BaudRate {
    br___300,
    br___600,
    br__1200,
    br__2400,
    br__4800,
    br__9600,
    br_19200,
    br_38400,
    br_57600,
    br115200,
    br230400,
    br460800,
    br921600
};
enum DataBits { db8bits, db7bits, db6bits, db5bits };
enum Parity { pNone, pOdd, pEven, pMark, pSpace };
enum StopBits { sbOne, sbTwo };

int BaudRateValue(BaudRate b);
QSerialPort::DataBits ToQt(DataBits d);
QSerialPort::Parity ToQt(Parity p);
QSerialPort::StopBits ToQt(StopBits s);
// The enumerated rate equal to a number of bit/s (the terminal program's --baud); false when none is.
bool BaudRateFromValue(int value, BaudRate& out);
