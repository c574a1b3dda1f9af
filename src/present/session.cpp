#include "present/session.h"
