@echo off
echo [%0] [%1] [%2] [%3] [%4]>OUT.TXT
shift
echo [%0] [%1] [%2] [%3]>>OUT.TXT
shift
shift
echo [%0] [%1]>>OUT.TXT
echo 100%% done>>OUT.TXT
echo lone % dropped>>OUT.TXT
echo end%>>OUT.TXT
