// The custom data table and the factory defaults stored in it.
#ifndef PELLWICK_CUSTOMDATA_H
#define PELLWICK_CUSTOMDATA_H

#include <stdint.h>
#include <stdio.h>

#include "FileFormats.h"

int check_custom_data(FILE* fp);
unsigned char* searchCustomDataTable(unsigned char* data, CUSTOM_DATA_TABLE_ID id);
uint16_t addReplaceFactoryDefaults();
int custom_data_programming_action();
int custom_data_delete_action();
int custom_data_dump_action();
int fact_defaults_pr_action();
int fact_defaults_rest_action();
uint32_t custom_data_size();
uint32_t fact_defaults_size();

#endif
