@echo off
set A=1
set Mixed=case kept
set B=two  words 
echo [%A%] [%MIXED%] [%mixed%] [%B%] [%NOPE%]>OUT.TXT
set A=
echo [%A%]>>OUT.TXT
set >SET.TXT
set A=%B%%B%
echo [%A%]>>OUT.TXT
