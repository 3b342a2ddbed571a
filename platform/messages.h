/*
 * The numbered messages of message set 716 that the module logs, with the
 * inserts each one carries (s: NUL-terminated text, d: 64-bit signed).
 * The texts live in the host's message files.
 *
 * Compiles as C and as C++.
 */
#ifndef ZXSRV_PLATFORM_MESSAGES_H
#define ZXSRV_PLATFORM_MESSAGES_H

enum { messageSet = 716 };

enum MessageNumber {
    messageConnectFailed = 99,          /* s server URL (user information masked), d port */
    messageColumnNotBound = 100,        /* s field name, at most 127 bytes */
    messageConnectorError = 113,        /* s prefix, s message text, s detail text */
    messageServerUnreachable = 114,     /* none */
    messageCredentialsRefused = 115,    /* none */
    messageReplyNotUnderstood = 116,    /* none */
    messageVersionUnreadable = 117,     /* d status */
    messageConnectorNotLoaded = 118,    /* s connector name */
    messageTextOnNumericColumn = 132,   /* s field name */
    messageNumericOnCharacterColumn = 133, /* s field name */
    messageValueNotTransferred = 134,   /* s field name, d row index in the block */
    messageOptionMalformed = 138,       /* none */
    messageInputLengthNotPositive = 140,  /* s field name */
    messageOutputLengthNotPositive = 141, /* s field name */
    messageServerTooOld = 152,          /* d major, d minor, s server URL (masked), d port */
    messageRowNotRead = 160,            /* d row of the input table, from 1 */
    messageTableEndedEarly = 161,       /* d rows read, d rows the table reports */
    messageRowNotMoved = 162,           /* d row of the input table, from 1 */
    messageResultNotMoved = 163,        /* d row of the output table, from 1 */
    messageRowsNotWritten = 164         /* d rows the table refused */
};

#endif
