/*
 * The device is identified and its capabilities published, then types 1..9 count as known.
 */
#include "identify.h"

#include "protocol/devicestate.h"
#include "protocol/transactions.h"

ModelCheck IdentifyAndCheckModel() {
    if (!IdentifyDevice()) return ModelCheck::NoAnswer;
    UpdateCapabilities();
    const int type = DeviceState.DeviceType;
    return type >= 1 && type <= 9 ? ModelCheck::Known : ModelCheck::UnknownType;
}
