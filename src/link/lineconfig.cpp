/*
 * Turns the enumerated line settings into bit/s and QSerialPort values. kRates is indexed by
 * BaudRate, so its order must follow the enum's.
 */
#include "lineconfig.h"

namespace {
const int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
}

int BaudRateValue(BaudRate b) {
    return kRates[b];
}

bool BaudRateFromValue(int value, BaudRate& out) {
    // This is a linear search over the table: 19200 matches index 6, br_19200, while a rate
    // outside it, such as 14400, returns false and leaves out unchanged.
    for (int i = 0; i <= br921600; ++i)
        if (kRates[i] == value) {
            out = static_cast<BaudRate>(i);
            return true;
        }
    return false;
}

QSerialPort::DataBits ToQt(DataBits d) {
    switch (d) {
    case db7bits:
        return QSerialPort::Data7;
    case db6bits:
        return QSerialPort::Data6;
    case db5bits:
        return QSerialPort::Data5;
    // db8bits and any unlisted value both give eight data bits.
    default:
        return QSerialPort::Data8;
    }
}

QSerialPort::Parity ToQt(Parity p) {
    switch (p) {
    case pOdd:
        return QSerialPort::OddParity;
    case pEven:
        return QSerialPort::EvenParity;
    case pMark:
        return QSerialPort::MarkParity;
    case pSpace:
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits ToQt(StopBits s) {
    return s == sbTwo ? QSerialPort::TwoStop : QSerialPort::OneStop;
}
