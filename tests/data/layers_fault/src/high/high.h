#pragma once
#include <unistd.h>
#include "low/low.h"
