// convert/site_selection.h: the atom specifications of the orientation and averaging answers.
#ifndef CONVERT_SITE_SELECTION_H
#define CONVERT_SITE_SELECTION_H

#include <cstddef>

#include "convert/site_records.h"
#include "korvex/List"
#include "korvex/Matrix"

class NucleusFinder;

// Appends the 0-based site indices of one specification: <index> (1-based position in the
// list) or <element>:<index> (the site labelled with the element letter and the index). In
// exact mode the first site with that identity (index 0); otherwise every site of that
// nucleus and label. Failures write their message and throw ConverterExit(1); a null
// specification throws InvalidParameter "parse_index: NULL input string".
void parse_index(korvex::List<std::size_t>& out, const SiteList& sites, NucleusFinder& finder,
                 const char* item, bool exact);

// Comma-separated specifications, each in exact mode.
void parse_index_list(korvex::List<std::size_t>& out, const SiteList& sites,
                      NucleusFinder& finder, const char* text);

// Sets separated by ";", each of comma-separated group-mode specifications giving lists of one
// length N: a set of L pieces is an N x L matrix whose row r holds the r-th site of each piece.
// Lists of different lengths write "Label specifications give lists of different lengths"; a
// first piece matching no site writes "Label specification <piece> matches no atom"; both
// throw ConverterExit(1).
void parse_averaging_sets(korvex::List<korvex::Matrix<std::size_t>>& sets, const SiteList& sites,
                          NucleusFinder& finder, const char* text);

#endif
