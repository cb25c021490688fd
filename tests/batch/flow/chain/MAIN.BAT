@echo off
echo first>OUT.TXT
CHAINED.BAT arg
echo never>>OUT.TXT
