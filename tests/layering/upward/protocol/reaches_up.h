// A protocol header that reaches up into the component: the layering check must refuse it.
#pragma once

#include "client/kestrix.h"
