// The client component in one include: the connection worker, the bookkeeping lists, the event
// types and TKestrix.
#pragma once

#include "client/client_socket.h"
#include "client/codes.h"
#include "client/events.h"
#include "client/kestrix.h"
#include "client/lists.h"
