// The groups of host routines that a Host puts into its service vectors.
#ifndef ZXHOST_ROUTINES_H
#define ZXHOST_ROUTINES_H

#include "host/host.h"

namespace zxhost {

// Puts routine, checked against the routine type Function, into a slot.
template <class Function>
void installRoutine(Host& host, int vector, int slot, Function routine) {
    host.install(vector, slot, reinterpret_cast<HostOperation>(routine));
}

void installMessageRoutines(Host& host);  // xpmlog, xpmrlog, xpslog
void installOptionRoutines(Host& host);   // wyrcget, xyrcgef, wzosvar
void installValueRoutines(Host& host);    // wzstrlo
void installNumberRoutines(Host& host);   // zfmb, wzifmn, wzrlchr, wzrftrc, wzcftrc
void installFormatRoutines(Host& host);   // xfrname, xfxbpn, xfxbin
void installTableRoutines(Host& host);    // xoinfo, xvfind, xvname, the bindings, xofprc

}  // namespace zxhost

#endif
