@echo off
echo>>OUT.TXT
