@echo off
rem echo not run >BAD.TXT
REM another one
:label1
:: a comment label
:LABEL2 with words
echo ran>OUT.TXT
