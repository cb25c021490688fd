@echo off
path >P1.TXT
PATH D:\tools;%PATH%
path >P2.TXT
call tool one
PATH=%PATH%;d:\other
path >P3.TXT
call other two
path ;
path >P4.TXT
call tool three
